import type { MouseEvent } from 'react';
import { app } from '../store';
import { HostAvatar, Icon, IconButton } from '../base';
import { addressLine, AUTH_ICONS, AUTH_LABELS, FTP_ONLY_STORED, goneTag } from './model';
import type { Host } from '../rpc/records';

// One host in the list or the tiles, and the pieces the detail column shares with it.

export function HostTags({ host }: { host: Host }) {
  const gone = goneTag(host);
  return (
    <span className="host-tags">
      {host.protocol === 'ftp' && <span className="tag warn" title={FTP_ONLY_STORED}>FTP</span>}
      {gone && <span className="tag bad" title={gone.title}>{gone.label}</span>}
      {host.tags.map((t) => (
        <span key={t} className="tag">{t}</span>
      ))}
    </span>
  );
}

export function openTerminal(h: Host) {
  if (h.protocol !== 'ftp') app.openTerminal(h);
}
export function openFiles(h: Host) {
  if (h.protocol !== 'ftp') app.openFiles(h);
}

/** One host of the list. The list has one Tab stop (`tabStop`) and moves it with the arrows;
 *  the card's own buttons are for the pointer (the keyboard has Enter and the menu key). */
export function HostCard({ host, selected, tiles, tabStop, onFocus, onPick, onMenu }: {
  host: Host;
  selected: boolean;
  tiles: boolean;
  tabStop: boolean;
  onFocus: () => void;
  onPick: (e: MouseEvent, h: Host) => void;
  onMenu: (e: MouseEvent, h: Host) => void;
}) {
  const ftp = host.protocol === 'ftp';
  return (
    <div
      className={`host-card${selected ? ' selected' : ''}${tiles ? ' tile' : ''}`}
      data-host={host.name}
      data-id={host.id}
      data-label={host.name}
      role="option"
      aria-selected={selected}
      tabIndex={tabStop ? 0 : -1}
      onFocus={(e) => {
        if (e.target === e.currentTarget) onFocus();
      }}
      onMouseDown={(e) => {
        // Shift-clicks pick ranges, not text.
        if (e.shiftKey) e.preventDefault();
      }}
      onClick={(e) => onPick(e, host)}
      onDoubleClick={() => openTerminal(host)}
      onContextMenu={(e) => onMenu(e, host)}
    >
      <HostAvatar name={host.name} size={tiles ? 40 : 36} />
      <div className="host-main">
        <div className="host-name">{host.name}</div>
        <div className="host-addr mono">{addressLine(host)}</div>
        <div className="host-meta">
          <span className="auth-label">
            <Icon name={AUTH_ICONS[host.authKind]} />
            {AUTH_LABELS[host.authKind]}
          </span>
          <HostTags host={host} />
        </div>
      </div>
      <div className="host-actions">
        <IconButton
          icon="terminal"
          label="Терминал"
          tabIndex={-1}
          title={ftp ? FTP_ONLY_STORED : undefined}
          disabled={ftp}
          onClick={(e) => {
            e.stopPropagation();
            openTerminal(host);
          }}
        />
        <IconButton
          icon="folder_open"
          label="Файлы"
          tabIndex={-1}
          title={ftp ? FTP_ONLY_STORED : undefined}
          disabled={ftp}
          onClick={(e) => {
            e.stopPropagation();
            openFiles(host);
          }}
        />
      </div>
    </div>
  );
}
