import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { useApp } from '../store';
import type { Host } from './types';
import { hostsArea, useHosts } from './area';
import { Icon, ContextMenu, ConfirmDialog, type MenuEntry } from '../base';
import { KEYS, readKey, writeKey } from '../lib/storage';
import { GroupBadge } from './GroupRow';
import { HostCard, openFiles, openTerminal } from './HostCard';
import { ManyHosts, OneHost } from './HostDetail';
import { HostFormDialog } from './HostForm';
import { HostsSide } from './HostsSide';
import { HOSTS_SLOTS } from './slots';
import {
  clickSelect, deleteQuestion, filterHosts, FTP_ONLY_STORED, groupCounts, groupLook, hostCount, NO_GROUP, NO_SELECTION,
  sectionsOf, viewModeOf, type GroupFilter, type Selection,
} from './model';
import './hosts.css';

type FormState = null | { host: Host | null; group?: string };

const isMac = () => /mac/i.test(navigator.platform);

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
