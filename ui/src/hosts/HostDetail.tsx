import { Icon } from '../base';
import { GroupRow } from './GroupRow';
import { HostAvatar } from '../base';
import { HostTags, openFiles, openTerminal } from './HostCard';
import { addressLine, AUTH_ICONS, AUTH_LABELS, byRussian, formatWhen, FTP_ONLY_STORED } from './model';
import { HOSTS_SLOTS } from './slots';
import type { Host } from '../rpc/records';

// The detail column of the hosts section: one selected host, or what several have in common.

export function OneHost({ host, onEdit, onDelete }: { host: Host; onEdit: (h: Host) => void; onDelete: (h: Host) => void }) {
  const ftp = host.protocol === 'ftp';
  const Forwards = HOSTS_SLOTS.forwards;
  return (
    <div className="detail">
      <div className="detail-head">
        <HostAvatar name={host.name} size={48} />
        <div className="grow">
          <div className="detail-name">{host.name}</div>
          <div className="host-addr mono">{addressLine(host)}</div>
        </div>
      </div>
      <div className="detail-actions">
        <button type="button" className="btn primary" disabled={ftp} title={ftp ? FTP_ONLY_STORED : undefined} onClick={() => openTerminal(host)}>
          <Icon name="terminal" />
          Терминал
        </button>
        <button type="button" className="btn" disabled={ftp} title={ftp ? FTP_ONLY_STORED : undefined} onClick={() => openFiles(host)}>
          <Icon name="folder_open" />
          Файлы
        </button>
        <button type="button" className="btn" onClick={() => onEdit(host)}>
          <Icon name="edit" />
          Изменить
        </button>
        <button type="button" className="btn danger" onClick={() => onDelete(host)}>
          <Icon name="delete" />
          Удалить
        </button>
      </div>
      {!ftp && Forwards && <Forwards host={host} />}
      <GroupRow selected={[host]} />
      <dl className="facts">
        <dt>Вход</dt>
        <dd>
          <Icon name={AUTH_ICONS[host.authKind]} /> {AUTH_LABELS[host.authKind]}
        </dd>
        {host.keyPath && (
          <>
            <dt>Ключ</dt>
            <dd className="mono">{host.keyPath}</dd>
          </>
        )}
        <dt>Метки</dt>
        <dd>{host.tags.length ? <HostTags host={{ ...host, protocol: 'sftp', originGoneAt: null }} /> : '—'}</dd>
        <dt>Добавлен</dt>
        <dd>{formatWhen(host.createdAt)}</dd>
        <dt>Последний вход</dt>
        <dd>{host.lastUsedAt ? formatWhen(host.lastUsedAt) : 'ещё не было'}</dd>
      </dl>
    </div>
  );
}

export function ManyHosts({ hosts, onClear, onDelete }: { hosts: readonly Host[]; onClear: () => void; onDelete: () => void }) {
  const distinct = (list: string[]) => [...new Set(list)].sort(byRussian);
  const groups = distinct(hosts.flatMap((h) => (h.group ? [h.group] : [])));
  const auth = distinct(hosts.map((h) => AUTH_LABELS[h.authKind]));
  const tags = distinct(hosts.flatMap((h) => h.tags));
  const line = (list: string[]) => (list.length ? list.join(', ') : '—');
  return (
    <div className="detail">
      <div className="detail-head">
        <span className="many-badge">{hosts.length}</span>
        <div className="grow">
          <div className="detail-name">{`Выделено ${hosts.length}`}</div>
          <div className="muted small many-names">{hosts.map((h) => h.name).join(', ')}</div>
        </div>
      </div>
      <div className="detail-actions one-column">
        <button type="button" className="btn" onClick={onClear}>
          <Icon name="deselect" />
          Снять выделение
        </button>
        <button type="button" className="btn danger" onClick={onDelete}>
          <Icon name="delete" />
          {`Удалить (${hosts.length})`}
        </button>
      </div>
      <GroupRow selected={hosts} />
      <dl className="facts">
        <dt>Группы</dt>
        <dd>{line(groups)}</dd>
        <dt>Вход</dt>
        <dd>{line(auth)}</dd>
        <dt>Метки</dt>
        <dd>{line(tags)}</dd>
      </dl>
    </div>
  );
}
