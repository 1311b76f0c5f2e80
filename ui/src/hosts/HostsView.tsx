import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent } from 'react';
import { useApp } from '../store';
import type { Host } from '../rpc/records';
import { hostInView, hostsArea, useHosts } from './area';
import {
  Icon, IconButton, ContextMenu, ConfirmDialog, Segmented, layerOpen, findByPrefix, isMenuKey, isTypeAheadKey, listKey, spatialKey, TypeAhead, type MenuEntry,
} from '../base';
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
import '../styles/sections.css';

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
  // The host of the list that holds its one Tab stop (and had the focus last).
  const [active, setActive] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typed = useRef(new TypeAhead());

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

  // The one host chosen is the host a new forward rule goes through.
  const onlyOne = selected.length === 1 ? selected[0]!.id : null;
  useEffect(() => {
    if (onlyOne) hostInView.set({ id: onlyOne });
  }, [onlyOne]);

  // Ctrl+A (Cmd+A) selects every shown host while no field or dialog has the keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      if (!mod || e.altKey || e.shiftKey || e.code !== 'KeyA') return;
      const t = e.target as HTMLElement | null;
      if (t?.closest('input, textarea, select, [contenteditable="true"]') || layerOpen()) return;
      e.preventDefault();
      setSel({ ids: order, anchor: order[0] ?? null });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [order]);

  const activeId = active !== null && order.includes(active) ? active : (order.find((id) => sel.ids.includes(id)) ?? order[0] ?? null);

  const pick = (e: MouseEvent, h: Host) => {
    const toggle = isMac() ? e.metaKey : e.ctrlKey;
    setSel((s) => clickSelect(s, h.id, order, { toggle, range: e.shiftKey }));
  };
  const menuAt = (h: Host, x: number, y: number) => {
    if (!sel.ids.includes(h.id)) setSel({ ids: [h.id], anchor: h.id });
    setMenu({ x, y, host: h });
  };
  const openMenu = (e: MouseEvent, h: Host) => {
    e.preventDefault();
    menuAt(h, e.clientX, e.clientY);
  };
  /** The hosts a deletion from this host takes: the selection when the host is part of it. */
  const deletionFrom = (h: Host) => (sel.ids.includes(h.id) && selected.length > 1 ? selected : [h]);

  // The list from the keyboard: arrows, Home, End and typed names move through the hosts and
  // select the one reached (Shift extends the selection, Ctrl or Cmd only moves); Space adds or
  // removes one; Enter opens its terminal, F2 edits it, Delete deletes it (or the selection it
  // belongs to), the menu key or Shift+F10 opens its menu.
  const onListKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const card = e.target as HTMLElement;
    if (!card.classList.contains('host-card') || !listRef.current) return;
    const host = hosts.find((h) => h.id === card.dataset.id);
    if (!host) return;
    const mod = isMac() ? e.metaKey : e.ctrlKey;
    if (isMenuKey(e)) {
      e.preventDefault();
      const r = card.getBoundingClientRect();
      menuAt(host, r.left + 24, r.top + r.height / 2);
      return;
    }
    if (!mod && !e.altKey) {
      if (e.key === 'Enter') {
        e.preventDefault();
        openTerminal(host);
        return;
      }
      if (e.key === 'F2') {
        e.preventDefault();
        setForm({ host });
        return;
      }
      if (e.key === 'Delete') {
        e.preventDefault();
        setToDelete(deletionFrom(host));
        return;
      }
      if (e.key === ' ' && !typed.current.typing) {
        e.preventDefault();
        setSel((s) => clickSelect(s, host.id, order, { toggle: true, range: false }));
        return;
      }
    }
    if (e.altKey) return;
    const cards = Array.from(listRef.current.querySelectorAll<HTMLElement>('.host-card'));
    const at = cards.indexOf(card);
    let next: number | null;
    let moved = true;
    if (!mod && isTypeAheadKey(e, typed.current.typing)) {
      next = findByPrefix(cards.map((c) => c.dataset.label ?? ''), typed.current.push(e.key, Date.now()), at);
      moved = false;
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      next = spatialKey(cards.map((c) => c.getBoundingClientRect()), at, e.key);
    } else {
      next = listKey(e.key, at, cards.length, { orientation: 'horizontal' });
    }
    if (next === null) return;
    e.preventDefault();
    const target = cards[next] as HTMLElement;
    const id = target.dataset.id as string;
    target.focus();
    setActive(id);
    if (mod) return;
    setSel((s) => clickSelect(s, id, order, { toggle: false, range: moved && e.shiftKey }));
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
        run: () => setToDelete(deletionFrom(h)),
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
        data-region="main"
        onClick={(e) => {
          if (!(e.target as HTMLElement).closest('.host-card, button, input, a, .menu')) setSel(NO_SELECTION);
        }}
      >
        <div className="hosts-top">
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
                <IconButton icon="close" label="Очистить" className="icon-btn small" onClick={() => setSearch('')} />
              )}
            </label>
            <Segmented
              label="Вид"
              iconOnly
              value={mode}
              options={[{ value: 'list', label: 'Списком', icon: 'view_agenda' }, { value: 'tiles', label: 'Плиткой', icon: 'grid_view' }]}
              onChange={switchMode}
            />
          </div>

          {loadError && <div className="alert">{loadError}</div>}
        </div>

        <div className="hosts-scroll">
          {!loaded ? (
            <div className="empty">
              <div className="spinner" />
              <div>Загружаем список</div>
            </div>
          ) : hosts.length === 0 ? (
            <div className="empty">
              <Icon name="dns" size={44} />
              <div className="empty-title">Ни одного хоста</div>
              <button type="button" className="btn primary" data-entry onClick={() => setForm({ host: null })}>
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
            <div ref={listRef} className="host-sections" data-entry role="listbox" aria-multiselectable="true" aria-label="Хосты" onKeyDown={onListKey}>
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
                        <HostCard
                          key={h.id}
                          host={h}
                          tiles={tiles}
                          selected={sel.ids.includes(h.id)}
                          tabStop={h.id === activeId}
                          onFocus={() => setActive(h.id)}
                          onPick={pick}
                          onMenu={openMenu}
                        />
                      ))}
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </section>

      {selected.length > 0 && (
        <aside className="hosts-detail" data-region="detail" aria-label="Выбранные хосты">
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
            setActive(h.id);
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
