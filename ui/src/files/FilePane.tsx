import { useCallback, useEffect, useId, useMemo, useReducer, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactElement } from 'react';
import { app, useApp } from '../store';
import { hostList, useHosts } from '../store/hosts';
import { addressLine } from '../lib/hosts';
import type { Host } from '../rpc/records';
import { useSelector } from '../store/store';
import { ConfirmDialog, ContextMenu, Dropdown, focusSoon, Icon, IconButton, isMenuKey, lazyView, PromptDialog, usePicker, type MenuEntry } from '../base';
import { SignInPrompt } from '../base/SignInPrompt';
import { canMove, isBroken, isReady, type FileEndpoint } from './endpoint';
import {
  BY_NAME, clickColumn, deleteQuestion, entryIcon, entrySize, entryTime, isImage, NOTHING, objectsText, openReason, selectReducer, sortEntries,
  type SortOrder,
} from './model';
import { localRoots, readHome } from './actions';
import { changedKey } from '../lib/errors';
import { ChangedKeyNote } from '../base/ChangedKeyNote';
import { crumbsOf, hasParent, joinPath } from './paths';
import { ImageDialog, PermissionsDialog } from './dialogs';
import { HomeMenu, PlacesMenu } from './menus';
import type { FileEntry } from './types';

// The text editor (and its parser) is fetched the first time a file is opened in it.
const EditorDialog = lazyView(() => import('./Editor').then((m) => m.EditorDialog));

// One file pane: its source picker and tools, the path bar, the (virtualised) listing with its
// selection, keys and menus, and the dialogs of its operations.

const ROW = 30;
const isMac = () => /mac/i.test(navigator.platform);

export interface PaneLinks {
  /** Why entries cannot be sent to the other pane now, or null. */
  sendReason: string | null;
  peerLabel: string;
  send: (entries: FileEntry[]) => void;
  /** A press on an entry that may become a drag of these entries. */
  press: (entries: FileEntry[], ev: ReactMouseEvent) => void;
  /** The drop zone over this pane while files from the system are dragged over it. */
  dropZone: { text: string; sub: string | null } | null;
}

type DialogState =
  | null
  | { kind: 'mkdir' | 'touch' }
  | { kind: 'rename'; entry: FileEntry }
  | { kind: 'delete'; entries: FileEntry[] }
  | { kind: 'perms'; entries: FileEntry[] }
  | { kind: 'edit'; entry: FileEntry }
  | { kind: 'image'; entry: FileEntry };

export function FilePane({ endpoint, side, onSource, links, active }: {
  endpoint: FileEndpoint;
  side: 'left' | 'right';
  onSource: (hostId: string | null) => void;
  links: PaneLinks;
  active: boolean;
}) {
  const s = useSelector(endpoint.store, (x) => x);
  const hosts = useHosts((h) => h.hosts);
  const localOk = useApp((a) => a.localFsAvailable);
  const host = s.hostId ? hosts.find((h) => h.id === s.hostId) ?? null : null;
  const ssh = !!host && host.protocol !== 'ftp';
  const ready = isReady(s);
  const broken = isBroken(s);
  const movable = canMove(s);

  const [order, setOrder] = useState<SortOrder>(BY_NAME);
  const [sel, dispatch] = useReducer(selectReducer, NOTHING);
  const [cursor, setCursor] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: FileEntry[] | null } | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const rowId = useId();
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  // The entry just made or renamed: the cursor goes to it once the listing shows it.
  const [reach, setReach] = useState<string | null>(null);

  const entries = useMemo(() => sortEntries(s.entries, order), [s.entries, order]);
  const names = useMemo(() => entries.map((e) => e.name), [entries]);
  const selected = useMemo(() => entries.filter((e) => sel.names.has(e.name)), [entries, sel]);
  const up = hasParent(s.path);

  // The selection belongs to one folder.
  useEffect(() => {
    dispatch({ kind: 'clear' });
    setCursor(0);
  }, [s.path, s.key]);

  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => setScroll({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const open = useCallback((e: FileEntry) => {
    if (e.kind === 'dir') {
      void endpoint.navigate(endpoint.full(e.name));
      return;
    }
    if (!links.sendReason) links.send([e]);
  }, [endpoint, links]);

  const viewOrEdit = (e: FileEntry) => setDialog(isImage(e.name) ? { kind: 'image', entry: e } : { kind: 'edit', entry: e });

  const entryMenu = (list: FileEntry[]): MenuEntry[] => {
    const one = list.length === 1 ? list[0]! : null;
    const out: MenuEntry[] = [];
    if (one && one.kind === 'dir') {
      out.push({ icon: 'folder_open', label: 'Открыть', run: () => void endpoint.navigate(endpoint.full(one.name)) });
      if (ssh && host) out.push({ icon: 'terminal', label: 'Терминал в этой папке', run: () => app.openTerminal(host, endpoint.full(one.name)) });
    } else if (one) {
      const reason = openReason(one);
      out.push(isImage(one.name)
        ? { icon: 'image', label: 'Просмотреть', disabled: reason, run: () => viewOrEdit(one) }
        : { icon: 'edit_document', label: 'Открыть в редакторе', disabled: reason, run: () => viewOrEdit(one) });
    }
    out.push({
      icon: 'send',
      label: one ? `Передать в «${links.peerLabel}»` : `Передать ${list.length} в «${links.peerLabel}»`,
      disabled: links.sendReason,
      run: () => links.send(list),
    });
    out.push({ icon: 'drive_file_rename_outline', label: 'Переименовать', disabled: one ? null : 'Переименовать можно только по одному', run: () => one && setDialog({ kind: 'rename', entry: one }) });
    if (!s.isLocal) out.push({ icon: 'lock', label: one ? 'Права доступа…' : `Права: ${list.length}`, run: () => setDialog({ kind: 'perms', entries: list }) });
    out.push({ icon: 'delete', label: one ? 'Удалить' : `Удалить ${list.length}`, danger: true, run: () => setDialog({ kind: 'delete', entries: list }) });
    out.push({ icon: 'content_copy', label: one ? 'Копировать путь' : 'Копировать пути', run: () => copyText(list.map((e) => endpoint.full(e.name)).join('\n')) });
    return out;
  };

  const spaceMenu = (): MenuEntry[] => {
    const out: MenuEntry[] = [
      { icon: 'select_all', label: 'Выделить всё', disabled: entries.length ? null : 'Папка пуста', run: () => dispatch({ kind: 'all', order: names }) },
      { icon: 'content_copy', label: 'Копировать путь папки', run: () => copyText(s.path) },
    ];
    if (ssh && host) out.push({ icon: 'terminal', label: 'Терминал здесь', run: () => app.openTerminal(host, s.path) });
    return out;
  };

  const common: MenuEntry[] = [
    'separator',
    { icon: 'note_add', label: 'Новый файл', disabled: ready ? null : 'Панель ещё не готова', run: () => setDialog({ kind: 'touch' }) },
    { icon: 'create_new_folder', label: 'Новая папка', disabled: ready ? null : 'Панель ещё не готова', run: () => setDialog({ kind: 'mkdir' }) },
    { icon: 'refresh', label: 'Обновить', run: () => void endpoint.refresh() },
  ];

  // What was just made or renamed is what the person works on next: the cursor and the focus go
  // to its row.
  useEffect(() => {
    if (reach === null) return;
    const at = entries.findIndex((e) => e.name === reach);
    if (at < 0) return;
    setReach(null);
    moveCursor(at + (up ? 1 : 0));
    focusSoon(() => listRef.current);
  });
  // Leaving a folder from its error note: the note goes with the error, the keys go to the list.
  const leave = (going: Promise<void>) => {
    void going.finally(() => focusSoon(() => listRef.current));
  };
  const goHome = async () => {
    const saved = await readHome(s.hostId).then((r) => r.own ?? r.any ?? null, () => null);
    await endpoint.goHome(saved);
  };
  const afterChange = (name: string) => (ok: boolean) => {
    if (ok) setReach(name);
    else focusSoon(() => listRef.current);
  };

  const onRowClick = (e: FileEntry, i: number, ev: ReactMouseEvent) => {
    setCursor(i + (up ? 1 : 0));
    dispatch({ kind: 'click', name: e.name, toggle: isMac() ? ev.metaKey : ev.ctrlKey, range: ev.shiftKey, order: names });
  };

  const rowCount = entries.length + (up ? 1 : 0);
  const entryAt = (i: number): FileEntry | null => (up ? (i === 0 ? null : entries[i - 1] ?? null) : entries[i] ?? null);

  const moveCursor = (i: number) => {
    const next = Math.max(0, Math.min(rowCount - 1, i));
    setCursor(next);
    const e = entryAt(next);
    if (e) dispatch({ kind: 'click', name: e.name, toggle: false, range: false, order: names });
    else dispatch({ kind: 'clear' });
    const el = listRef.current;
    if (el) {
      const top = next * ROW;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW - el.clientHeight;
    }
  };

  const onListKey = (ev: ReactKeyboardEvent<HTMLDivElement>) => {
    const mod = isMac() ? ev.metaKey : ev.ctrlKey;
    if (mod && ev.code === 'KeyA') {
      ev.preventDefault();
      dispatch({ kind: 'all', order: names });
      return;
    }
    if (ev.key === 'Backspace' || (ev.altKey && ev.key === 'ArrowUp')) {
      ev.preventDefault();
      if (up) void endpoint.goUp();
      return;
    }
    if (isMenuKey(ev)) {
      // Shift+F10 as the menu key: the menu of the selected entries, not of the empty space.
      ev.preventDefault();
      const r = listRef.current?.getBoundingClientRect();
      setMenu({ x: (r?.left ?? 0) + 40, y: (r?.top ?? 0) + (cursor + 1) * ROW - (listRef.current?.scrollTop ?? 0), entries: selected.length ? selected : null });
      return;
    }
    if (ev.altKey || mod) return;
    const page = Math.max(1, Math.floor(scroll.height / ROW) - 1);
    switch (ev.key) {
      case 'ArrowDown': moveCursor(cursor + 1); break;
      case 'ArrowUp': moveCursor(cursor - 1); break;
      case 'Home': moveCursor(0); break;
      case 'End': moveCursor(rowCount - 1); break;
      case 'PageDown': moveCursor(cursor + page); break;
      case 'PageUp': moveCursor(cursor - page); break;
      case 'Enter': {
        const e = entryAt(cursor);
        if (e) open(e);
        else if (up) void endpoint.goUp();
        break;
      }
      case 'F2': {
        if (selected.length === 1) setDialog({ kind: 'rename', entry: selected[0]! });
        break;
      }
      case 'Delete': {
        if (selected.length) setDialog({ kind: 'delete', entries: selected });
        break;
      }
      default:
        return;
    }
    ev.preventDefault();
  };

  // The window of rows on screen, and a few more.
  const first = Math.max(0, Math.floor(scroll.top / ROW) - 10);
  const last = Math.min(rowCount, Math.ceil((scroll.top + scroll.height) / ROW) + 10);
  const rows: ReactElement[] = [];
  for (let i = first; i < last; i++) {
    const e = entryAt(i);
    if (!e) {
      rows.push(
        <div key=".." id={`${rowId}-${i}`} role="row" className={`file-row${cursor === i ? ' cursor' : ''}`} style={{ top: i * ROW }} onDoubleClick={() => void endpoint.goUp()} onClick={() => setCursor(i)}>
          <Icon name="arrow_upward" />
          <span className="file-name">..</span>
        </div>,
      );
      continue;
    }
    const on = sel.names.has(e.name);
    const idx = up ? i - 1 : i;
    rows.push(
      <div
        key={e.name}
        id={`${rowId}-${i}`}
        role="row"
        aria-selected={on}
        data-name={e.name}
        className={`file-row${on ? ' selected' : ''}${cursor === i ? ' cursor' : ''}`}
        style={{ top: i * ROW }}
        onMouseDown={(ev) => {
          if (ev.button !== 0 || ev.shiftKey || ev.ctrlKey || ev.metaKey) return;
          // A press selects the entry alone unless it is already selected; a move drags them.
          links.press(sel.names.has(e.name) ? selected : [e], ev);
          dispatch({ kind: 'press', name: e.name });
        }}
        onClick={(ev) => onRowClick(e, idx, ev)}
        onDoubleClick={() => open(e)}
        onContextMenu={(ev) => {
          ev.preventDefault();
          ev.stopPropagation();
          let list = selected;
          if (!sel.names.has(e.name)) {
            dispatch({ kind: 'click', name: e.name, toggle: false, range: false, order: names });
            list = [e];
          }
          setMenu({ x: ev.clientX, y: ev.clientY, entries: list });
        }}
      >
        <Icon name={entryIcon(e)} className={`kind-${e.kind}`} />
        <span className="file-name">{e.name}</span>
        <span className="file-size">{entrySize(e)}</span>
        <span className="file-time">{entryTime(e.modified)}</span>
      </div>,
    );
  }

  const sortHead = (column: SortOrder['column'], label: string, cls: string) => (
    <button type="button" className={`file-col ${cls}`} onClick={() => setOrder((o) => clickColumn(o, column))} aria-sort={order.column === column ? (order.asc ? 'ascending' : 'descending') : undefined}>
      {label}
      {order.column === column && <Icon name={order.asc ? 'arrow_drop_up' : 'arrow_drop_down'} />}
    </button>
  );

  const firstListing = s.loading && s.listed !== s.path;
  const keyChanged = changedKey(s.error);

  return (
    <div className="file-pane" data-pane={side} data-ready={ready} data-key={s.key}>
      <div className="pane-head">
        <SourcePicker current={s.hostId} label={s.label} hosts={hosts} localOk={localOk} onPick={onSource} />
        <span className="grow" />
        <IconButton icon="arrow_upward" label="Наверх" disabled={!up || !movable} onClick={() => void endpoint.goUp()} />
        <IconButton icon="refresh" label="Обновить" onClick={() => void endpoint.refresh()} />
        {ssh && host && <IconButton icon="terminal" label="Терминал в этой папке" disabled={!s.path} onClick={() => app.openTerminal(host, s.path)} />}
        <IconButton icon="note_add" label="Новый файл" disabled={!ready} onClick={() => setDialog({ kind: 'touch' })} />
        <IconButton icon="create_new_folder" label="Новая папка" disabled={!ready} onClick={() => setDialog({ kind: 'mkdir' })} />
      </div>

      <PathBar toList={() => focusSoon(() => listRef.current)} endpoint={endpoint} path={s.path} isLocal={s.isLocal} editing={editing} setEditing={setEditing} selected={selected} hostId={s.hostId} sessionId={s.sessionId} />

      <div className="file-cols">
        {sortHead('name', 'Имя', 'col-name')}
        {sortHead('size', 'Размер', 'col-size')}
        {sortHead('modified', 'Изменён', 'col-time')}
      </div>

      <div
        ref={listRef}
        className="file-list"
        role="grid"
        aria-label={`Файлы: ${s.label}`}
        aria-multiselectable="true"
        tabIndex={0}
        aria-activedescendant={cursor < rowCount && cursor >= first && cursor < last ? `${rowId}-${cursor}` : undefined}
        onKeyDown={onListKey}
        onScroll={(ev) => setScroll({ top: ev.currentTarget.scrollTop, height: ev.currentTarget.clientHeight })}
        onClick={(ev) => {
          if (ev.target === ev.currentTarget || (ev.target as HTMLElement).classList.contains('file-rows')) dispatch({ kind: 'clear' });
        }}
        onDoubleClick={(ev) => {
          if (ev.target === ev.currentTarget || (ev.target as HTMLElement).classList.contains('file-rows')) setEditing(s.path);
        }}
        onContextMenu={(ev) => {
          ev.preventDefault();
          setMenu({ x: ev.clientX, y: ev.clientY, entries: null });
        }}
      >
        {keyChanged ? (
          // Reconnecting cannot get past a changed key: what to do instead, with both keys.
          <div className="pane-note">
            <div className="alert" role="alert"><ChangedKeyNote k={keyChanged} /></div>
          </div>
        ) : s.error ? (
          <div className="pane-note">
            <div className="alert" role="alert">{s.error}</div>
            {/* A folder that cannot be read (no right to it, gone) is left by going elsewhere;
                reconnecting only helps a session that broke. */}
            <div className="row">
              {movable && up && <button type="button" className="btn" onClick={() => leave(endpoint.goUp())}>Наверх</button>}
              {movable && <button type="button" className="btn" onClick={() => leave(goHome())}>Домой</button>}
              {broken && <button type="button" className="btn" onClick={() => void endpoint.reconnect()}>Переподключить</button>}
            </div>
          </div>
        ) : firstListing ? (
          <div className="pane-note muted">Читаем…</div>
        ) : entries.length === 0 && !up && s.listed ? (
          <div className="pane-note muted">Папка пуста</div>
        ) : (
          <div className="file-rows" style={{ height: rowCount * ROW }}>
            {rows}
            {entries.length === 0 && s.listed && <div className="pane-note muted" style={{ top: ROW }}>Папка пуста</div>}
          </div>
        )}
        {links.dropZone && (
          <div className="drop-zone">
            <Icon name="download" size={36} />
            <div className="drop-title">{links.dropZone.text}</div>
            {links.dropZone.sub && <div className="muted">{links.dropZone.sub}</div>}
          </div>
        )}
      </div>

      <div className="pane-foot muted small">
        {objectsText(entries.length)}
        {selected.length > 0 && ` · выделено ${selected.length}`}
        {selected.length > 0 && <span className="grow pane-hint">Правый клик — передать или удалить</span>}
      </div>

      {menu && <ContextMenu x={menu.x} y={menu.y} entries={[...(menu.entries ? entryMenu(menu.entries) : spaceMenu()), ...common]} onClose={() => setMenu(null)} />}
      {dialog?.kind === 'mkdir' && (
        <PromptDialog title="Новая папка" label="Имя" confirm="Создать" onDone={(name) => {
          setDialog(null);
          if (name) void endpoint.mkdir(name).then(afterChange(name));
        }} />
      )}
      {dialog?.kind === 'touch' && (
        <PromptDialog title="Новый файл" label="Имя" confirm="Создать" onDone={(name) => {
          setDialog(null);
          if (name) void endpoint.touch(name).then(afterChange(name));
        }} />
      )}
      {dialog?.kind === 'rename' && (
        <PromptDialog title="Переименовать" label="Новое имя" initial={dialog.entry.name} onDone={(name) => {
          const entry = dialog.entry;
          setDialog(null);
          if (name && name !== entry.name) void endpoint.rename(entry, name).then(afterChange(name));
        }} />
      )}
      {dialog?.kind === 'delete' && (() => {
        const q = deleteQuestion(dialog.entries);
        const list = dialog.entries;
        return <ConfirmDialog title={q.title} text={q.text} confirm="Удалить" onClose={() => setDialog(null)} run={async () => {
          await endpoint.remove(list);
        }} />;
      })()}
      {dialog?.kind === 'perms' && <PermissionsDialog entries={dialog.entries} onClose={() => setDialog(null)} apply={(mode) => endpoint.chmod(dialog.entries, mode)} />}
      {dialog?.kind === 'edit' && (
        <EditorDialog
          name={dialog.entry.name}
          read={readOf(endpoint, dialog.entry, 'text')}
          write={(text) => endpoint.writeFile(dialog.entry, text)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'image' && <ImageDialog name={dialog.entry.name} read={readOf(endpoint, dialog.entry, 'image')} onClose={() => setDialog(null)} />}
      {s.authFailed && active && (
        <SignInPrompt
          hostName={s.label}
          hostUser={host?.username}
          onCancel={() => endpoint.dismissAuth()}
          onOnce={(pair) => void endpoint.submitAuth(pair.username, pair.password)}
          onSave={async (pair) => {
            if (!s.hostId) return;
            await hostList().saveHostPassword(s.hostId, pair.username, pair.password);
            void endpoint.submitAuth(pair.username, pair.password);
          }}
        />
      )}
    </div>
  );
}

// The same function for one dialog's life, so its read runs once.
const readers = new WeakMap<FileEntry, { text?: () => Promise<string>; image?: () => Promise<string> }>();
function readOf(endpoint: FileEndpoint, entry: FileEntry, what: 'text' | 'image'): () => Promise<string> {
  let r = readers.get(entry);
  if (!r) readers.set(entry, (r = {}));
  return (r[what] ??= what === 'text' ? () => endpoint.readFile(entry) : () => endpoint.readImage(entry));
}

function copyText(text: string): void {
  navigator.clipboard?.writeText(text).catch(() => {});
}

function SourcePicker({ current, label, hosts, localOk, onPick }: {
  current: string | null;
  label: string;
  hosts: readonly Host[];
  localOk: boolean;
  onPick: (hostId: string | null) => void;
}) {
  const picker = usePicker();
  return (
    <>
      <button type="button" className="btn ghost pane-source" {...picker.button} aria-label="Источник панели">
        <Icon name={current === null ? 'computer' : 'dns'} />
        <span className="ellipsis">{label}</span>
        <Icon name="expand_more" />
      </button>
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} label="Источник панели">
          <button
            type="button"
            role="menuitem"
            className="menu-item source-item"
            disabled={!localOk}
            title={localOk ? undefined : 'Ядро работает не на этой машине, своих файлов у него нет'}
            onClick={() => {
              picker.close();
              onPick(null);
            }}
          >
            <Icon name="computer" />
            <span className="grow">
              <span className="picker-title">Этот компьютер</span>
              <span className="picker-note">локальная файловая система</span>
            </span>
          </button>
          {hosts.map((h) => (
            <button
              key={h.id}
              type="button"
              role="menuitem"
              className="menu-item source-item"
              disabled={h.protocol !== 'sftp'}
              title={h.protocol !== 'sftp' ? 'Orvanel хранит и переносит ftp-записи, но подключается только по SSH' : undefined}
              onClick={() => {
                picker.close();
                onPick(h.id);
              }}
            >
              <Icon name="dns" />
              <span className="grow">
                <span className="picker-title">{h.name}</span>
                <span className="picker-note mono">{addressLine(h)}</span>
              </span>
              {h.id === current && <Icon name="check" />}
            </button>
          ))}
        </Dropdown>
      )}
    </>
  );
}

function PathBar({ toList, endpoint, path, isLocal, editing, setEditing, selected, hostId, sessionId }: {
  /** Sends the focus to the listing, where a typed path leads. */
  toList: () => void;
  endpoint: FileEndpoint;
  path: string;
  isLocal: boolean;
  editing: string | null;
  setEditing: (p: string | null) => void;
  selected: FileEntry[];
  hostId: string | null;
  sessionId: string | null;
}) {
  const crumbs = crumbsOf(path || '/');
  const [roots, setRoots] = useState<string[]>([]);
  const drives = usePicker();
  useEffect(() => {
    if (!isLocal) return;
    localRoots().then((r) => setRoots(r.roots ?? []), () => setRoots([]));
  }, [isLocal, endpoint]);

  const finish = (value: string | null) => {
    setEditing(null);
    toList();
    const t = value?.trim();
    if (t && t !== path) void endpoint.navigate(t);
  };

  return (
    <div className="path-bar">
      {editing !== null ? (
        <input
          className="input mono path-input"
          aria-label="Путь"
          autoFocus
          defaultValue={editing}
          onKeyDown={(e) => {
            if (e.key === 'Enter') finish(e.currentTarget.value);
            else if (e.key === 'Escape') {
              e.stopPropagation();
              setEditing(null);
              toList();
            }
          }}
          onBlur={() => setEditing(null)}
        />
      ) : (
        <nav className="crumbs" aria-label="Путь" onDoubleClick={(e) => e.target === e.currentTarget && setEditing(path)}>
          {crumbs.map((c, i) => {
            const lastOne = i === crumbs.length - 1;
            if (i === 0 && roots.length > 1) {
              return (
                <span key={c.path} className="crumb-wrap">
                  <button type="button" className="crumb" {...drives.button}>{c.label}</button>
                  {drives.open && (
                    <Dropdown anchor={drives.anchor} onClose={drives.close} from={drives.from} label="Диски">
                      {roots.map((r) => (
                        <button key={r} type="button" role="menuitem" className="menu-item" onClick={() => {
                          drives.close();
                          void endpoint.navigate(r);
                        }}>
                          <Icon name="hard_drive" />
                          <span>{r}</span>
                        </button>
                      ))}
                    </Dropdown>
                  )}
                </span>
              );
            }
            return (
              <span key={c.path} className="crumb-wrap">
                {i > 1 && <span className="crumb-sep">/</span>}
                <button type="button" className={`crumb${lastOne ? ' last' : ''}`} onClick={() => (lastOne && i > 0 ? setEditing(path) : void endpoint.navigate(c.path))}>
                  {c.label}
                </button>
              </span>
            );
          })}
        </nav>
      )}
      <IconButton icon="edit" label="Изменить путь" onClick={() => setEditing(path)} />
      <IconButton
        icon="content_copy"
        label="Копировать путь"
        onClick={() => copyText(selected.length ? selected.map((e) => joinPath(path, e.name)).join('\n') : path)}
        onContextMenu={(e) => {
          e.preventDefault();
          copyText(path);
        }}
      />
      <HomeMenu endpoint={endpoint} hostId={hostId} path={path} isLocal={isLocal} />
      <PlacesMenu endpoint={endpoint} hostId={hostId} sessionId={sessionId} path={path} />
    </div>
  );
}
