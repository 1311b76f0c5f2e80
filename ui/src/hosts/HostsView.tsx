import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { app, useApp } from '../store';
import type { Host } from './types';
import { hostsArea, useHosts } from './area';
import { rpc } from '../rpc';
import { Icon, ContextMenu, ConfirmDialog, useAction, type MenuEntry } from '../base';
import { letterAvatar } from '../lib/avatar';
import { KEYS, readKey, writeKey } from '../lib/storage';
import { ProfileIcon } from '../profiles/ProfileIcon';
import { profilesArea, useCurrentProfile } from '../profiles/area';
import { syncedText } from '../profiles/model';
import { GroupBadge, GroupRow } from './GroupRow';
import { HostFormDialog } from './HostForm';
import { HOSTS_SLOTS } from './slots';
import {
  addressLine, AUTH_ICONS, AUTH_LABELS, byRussian, clickSelect, deleteQuestion, filterHosts, formatWhen, FTP_ONLY_STORED,
  goneTag, groupCounts, groupLook, hostCount, NO_GROUP, NO_SELECTION, sectionsOf, viewModeOf,
  type GroupFilter, type Selection,
} from './model';
import './hosts.css';

type FormState = null | { host: Host | null; group?: string };

const isMac = () => /mac/i.test(navigator.platform);

function HostAvatar({ name, size = 36 }: { name: string; size?: number }) {
  const a = letterAvatar(name);
  return (
    <span className="avatar" style={{ background: a.color, width: size, height: size, fontSize: Math.round(size * 0.42) }}>
      {a.letter}
    </span>
  );
}

function HostTags({ host }: { host: Host }) {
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

function openTerminal(h: Host) {
  if (h.protocol !== 'ftp') app.openTerminal(h);
}
function openFiles(h: Host) {
  if (h.protocol !== 'ftp') app.openFiles(h);
}

function HostCard({ host, selected, tiles, onPick, onMenu }: {
  host: Host;
  selected: boolean;
  tiles: boolean;
  onPick: (e: MouseEvent, h: Host) => void;
  onMenu: (e: MouseEvent, h: Host) => void;
}) {
  const ftp = host.protocol === 'ftp';
  return (
    <div
      className={`host-card${selected ? ' selected' : ''}${tiles ? ' tile' : ''}`}
      data-host={host.name}
      role="option"
      aria-selected={selected}
      tabIndex={-1}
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
        <button
          type="button"
          className="icon-btn"
          title={ftp ? FTP_ONLY_STORED : 'Терминал'}
          aria-label="Терминал"
          disabled={ftp}
          onClick={(e) => {
            e.stopPropagation();
            openTerminal(host);
          }}
        >
          <Icon name="terminal" />
        </button>
        <button
          type="button"
          className="icon-btn"
          title={ftp ? FTP_ONLY_STORED : 'Файлы'}
          aria-label="Файлы"
          disabled={ftp}
          onClick={(e) => {
            e.stopPropagation();
            openFiles(host);
          }}
        >
          <Icon name="folder_open" />
        </button>
      </div>
    </div>
  );
}

/** The hosts section: storage and groups at the side, the list in the centre, the selected hosts
 *  at the right. */
export function HostsView() {
  const hosts = useHosts((s) => s.hosts);
  const groups = useHosts((s) => s.groups);
  const loaded = useHosts((s) => s.hostsLoaded);
  const loadError = useHosts((s) => s.hostsError);
  const provider = useApp((s) => s.provider);

  const [mode, setMode] = useState(() => viewModeOf(readKey(KEYS.hostsView)));
  const [filter, setFilterRaw] = useState<GroupFilter>({ kind: 'all' });
  const [search, setSearchRaw] = useState('');
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [form, setForm] = useState<FormState>(null);
  const [toDelete, setToDelete] = useState<Host[] | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; host: Host } | null>(null);
  const [porting, setPorting] = useState(false);

  const setFilter = (f: GroupFilter) => {
    setFilterRaw(f);
    setSel(NO_SELECTION);
  };
  const setSearch = (text: string) => {
    setSearchRaw(text);
    setSel(NO_SELECTION);
  };

  const counts = useMemo(() => groupCounts(hosts), [hosts]);
  // A group that emptied (renamed, removed) no longer filters.
  useEffect(() => {
    if (filter.kind === 'group' && !counts.some((c) => c.name === filter.name)) setFilterRaw({ kind: 'all' });
  }, [counts, filter]);

  const shown = useMemo(() => filterHosts(hosts, filter, search), [hosts, filter, search]);
  const sections = useMemo(() => sectionsOf(shown), [shown]);
  const order = useMemo(() => sections.flatMap((s) => s.hosts.map((h) => h.id)), [sections]);
  const selected = useMemo(() => order.map((id) => hosts.find((h) => h.id === id)).filter((h): h is Host => !!h && sel.ids.includes(h.id)), [order, hosts, sel]);

  // Ctrl+A (Cmd+A) selects every shown host while no field or dialog has the keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      if (!mod || e.altKey || e.shiftKey || e.code !== 'KeyA') return;
      const t = e.target as HTMLElement | null;
      if (t?.closest('input, textarea, select, [contenteditable="true"]') || document.querySelector('.overlay')) return;
      e.preventDefault();
      setSel({ ids: order, anchor: order[0] ?? null });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [order]);

  const pick = (e: MouseEvent, h: Host) => {
    const toggle = isMac() ? e.metaKey : e.ctrlKey;
    setSel((s) => clickSelect(s, h.id, order, { toggle, range: e.shiftKey }));
  };
  const openMenu = (e: MouseEvent, h: Host) => {
    e.preventDefault();
    if (!sel.ids.includes(h.id)) setSel({ ids: [h.id], anchor: h.id });
    setMenu({ x: e.clientX, y: e.clientY, host: h });
  };
  const menuEntries = (h: Host): MenuEntry[] => {
    const ftp = h.protocol === 'ftp' ? FTP_ONLY_STORED : null;
    return [
      { icon: 'terminal', label: 'Терминал', disabled: ftp, run: () => openTerminal(h) },
      { icon: 'folder_open', label: 'Файлы', disabled: ftp, run: () => openFiles(h) },
      { icon: 'edit', label: 'Изменить', run: () => setForm({ host: h }) },
      'separator',
      {
        icon: 'delete', label: 'Удалить', danger: true,
        run: () => setToDelete(sel.ids.includes(h.id) && selected.length > 1 ? selected : [h]),
      },
    ];
  };

  const switchMode = (m: 'list' | 'tiles') => {
    setMode(m);
    writeKey(KEYS.hostsView, m);
  };

  const deleteHosts = async (list: readonly Host[]) => {
    for (const h of list) {
      try {
        await hostsArea.deleteHost(h.id);
      } catch {
        /* one failure does not keep the others */
      }
    }
    setSel(NO_SELECTION);
  };

  const label = provider?.label ?? '';
  const ImportExport = HOSTS_SLOTS.importExport;
  const tiles = mode === 'tiles';
  const newGroup = filter.kind === 'group' && filter.name ? filter.name : undefined;

  return (
    <div className="hosts-view">
      <HostsSide hosts={hosts} filter={filter} setFilter={setFilter} />

      <section
        className="hosts-center"
        onClick={(e) => {
          if (!(e.target as HTMLElement).closest('.host-card, button, input, a, .menu')) setSel(NO_SELECTION);
        }}
      >
        <div className="hosts-head">
          <div>
            <h2>Хосты</h2>
            <div className="muted">{hosts.length === 0 ? 'Пока ни одного подключения' : `${hostCount(hosts.length)} — хранятся в ядре «${label}»`}</div>
          </div>
          <div className="row">
            {ImportExport && (
              <button type="button" className="btn" onClick={() => setPorting(true)}>
                <Icon name="swap_vert" />
                Импорт и экспорт
              </button>
            )}
            <button type="button" className="btn primary" onClick={() => setForm({ host: null, group: newGroup })}>
              <Icon name="add" />
              Новый хост
            </button>
          </div>
        </div>

        <div className="hosts-tools">
          <label className="search">
            <Icon name="search" />
            <input className="search-input" value={search} placeholder="Поиск по имени, адресу, метке" onChange={(e) => setSearch(e.target.value)} />
            {search && (
              <button type="button" className="icon-btn small" aria-label="Очистить" title="Очистить" onClick={() => setSearch('')}>
                <Icon name="close" />
              </button>
            )}
          </label>
          <div className="seg" role="radiogroup" aria-label="Вид">
            <button type="button" role="radio" aria-checked={!tiles} className={`seg-item${tiles ? '' : ' on'}`} title="Списком" aria-label="Списком" onClick={() => switchMode('list')}>
              <Icon name="view_agenda" />
            </button>
            <button type="button" role="radio" aria-checked={tiles} className={`seg-item${tiles ? ' on' : ''}`} title="Плиткой" aria-label="Плиткой" onClick={() => switchMode('tiles')}>
              <Icon name="grid_view" />
            </button>
          </div>
        </div>

        {loadError && <div className="alert">{loadError}</div>}

        {!loaded ? (
          <div className="empty">
            <div className="spinner" />
            <div>Загружаем список</div>
          </div>
        ) : hosts.length === 0 ? (
          <div className="empty">
            <Icon name="dns" size={44} />
            <div className="empty-title">Ни одного хоста</div>
            <button type="button" className="btn primary" onClick={() => setForm({ host: null })}>
              <Icon name="add" />
              Новый хост
            </button>
          </div>
        ) : shown.length === 0 ? (
          <div className="empty">
            <Icon name="search_off" size={44} />
            <div className="empty-title">Ничего не нашлось</div>
          </div>
        ) : (
          <div className="host-sections" role="listbox" aria-multiselectable="true" aria-label="Хосты">
            {sections.map((s) => {
              const look = groupLook(s.group, groups);
              return (
                <div key={s.group ?? ''} className="host-section">
                  <div className="section-head">
                    <GroupBadge look={look} size={22} />
                    <span className="section-name">{s.group ?? NO_GROUP}</span>
                    <span className="muted small">{s.hosts.length}</span>
                  </div>
                  <div className={tiles ? 'host-tiles' : 'host-list'}>
                    {s.hosts.map((h) => (
                      <HostCard key={h.id} host={h} tiles={tiles} selected={sel.ids.includes(h.id)} onPick={pick} onMenu={openMenu} />
                    ))}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </section>

      {selected.length > 0 && (
        <aside className="hosts-detail">
          {selected.length === 1 ? (
            <OneHost host={selected[0] as Host} onEdit={(h) => setForm({ host: h })} onDelete={(h) => setToDelete([h])} />
          ) : (
            <ManyHosts hosts={selected} onClear={() => setSel(NO_SELECTION)} onDelete={() => setToDelete(selected)} />
          )}
        </aside>
      )}

      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries(menu.host)} onClose={() => setMenu(null)} />}
      {form && (
        <HostFormDialog
          host={form.host}
          group={form.group}
          onClose={() => setForm(null)}
          save={async (input) => {
            const h = form.host ? await hostsArea.updateHost(form.host.id, input) : await hostsArea.createHost(input);
            setSel({ ids: [h.id], anchor: h.id });
            return h;
          }}
        />
      )}
      {toDelete && toDelete.length > 0 && (() => {
        const q = deleteQuestion(toDelete);
        return <ConfirmDialog title={q.title} text={q.text} confirm={q.button} onClose={() => setToDelete(null)} run={() => deleteHosts(toDelete)} />;
      })()}
      {porting && ImportExport && <ImportExport onClose={() => setPorting(false)} />}
    </div>
  );
}

function HostsSide({ hosts, filter, setFilter }: { hosts: readonly Host[]; filter: GroupFilter; setFilter: (f: GroupFilter) => void }) {
  const groups = useHosts((s) => s.groups);
  const provider = useApp((s) => s.provider);
  const profile = useCurrentProfile();
  const counts = useMemo(() => groupCounts(hosts), [hosts]);
  const peers = useAction();
  const cloud = useAction();

  const askPeers = () =>
    peers.run(async () => {
      await rpc.call('server.peers');
      await hostsArea.load();
    });
  const refreshCloud = async () => {
    if (profile) await cloud.run(() => profilesArea.syncProfile(profile.id));
  };
  const chosen = (name: string | null) => filter.kind === 'group' && filter.name === name;

  return (
    <aside className="hosts-side">
      <div className="side-title">Хранилище</div>
      <div className="store-card">
        <ProfileIcon profile={profile} size={32} />
        <div className="grow">
          <div className="row-title ellipsis">{profile?.title || provider?.label || 'Локальный компьютер'}</div>
          <div className="muted small">{hostCount(hosts.length)}</div>
        </div>
      </div>
      <button type="button" className="side-action" disabled={peers.busy} onClick={() => void askPeers()} title="Спросить сервер Orvanel, какие ваши устройства сейчас в сети">
        <Icon name="devices" />
        <span className="grow">
          <span>Свои устройства</span>
          <span className="muted small line-block">{peers.busy ? 'Ищем…' : 'Спросить сервер Orvanel, какие ваши устройства сейчас в сети'}</span>
        </span>
      </button>
      {peers.error && <div className="alert small">{peers.error}</div>}
      {profile?.kind === 'timeweb' && (
        <>
          <button type="button" className="side-action" disabled={cloud.busy} onClick={() => void refreshCloud()}>
            <Icon name="sync" />
            <span className="grow">
              <span>Обновить из Timeweb</span>
              <span className="muted small line-block">{cloud.busy ? 'Обновляем…' : profile.syncedAt ? `Обновлено ${syncedText(profile.syncedAt)}` : ''}</span>
            </span>
          </button>
          {cloud.error && <div className="alert small">{cloud.error}</div>}
        </>
      )}

      <div className="side-title">Группы</div>
      <nav className="side-nav">
        <button type="button" className={`side-item${filter.kind === 'all' ? ' on' : ''}`} onClick={() => setFilter({ kind: 'all' })}>
          <Icon name="apps" />
          <span className="grow">Все</span>
          <span className="count">{hosts.length}</span>
        </button>
        {counts.map((c) => (
          <button
            key={c.name ?? ''}
            type="button"
            className={`side-item${chosen(c.name) ? ' on' : ''}`}
            onClick={() => setFilter(chosen(c.name) ? { kind: 'all' } : { kind: 'group', name: c.name })}
          >
            <GroupBadge look={groupLook(c.name, groups)} size={20} />
            <span className="grow ellipsis">{c.name ?? NO_GROUP}</span>
            <span className="count">{c.count}</span>
          </button>
        ))}
      </nav>
    </aside>
  );
}

function OneHost({ host, onEdit, onDelete }: { host: Host; onEdit: (h: Host) => void; onDelete: (h: Host) => void }) {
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

function ManyHosts({ hosts, onClear, onDelete }: { hosts: readonly Host[]; onClear: () => void; onDelete: () => void }) {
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
      <div className="detail-actions">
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
