import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { FilesTab } from '../store';
import { app, useApp } from '../store';
import { rpc } from '../rpc';
import { desktopBridge, isMac } from '../rpc/bridge';
import { hostList } from '../store/hosts';
import { useSelector } from '../store/store';
import { focusSoon, Icon, IconButton, Segmented } from '../base';
import { errorText } from '../lib/errors';
import { formatSize, plural } from '../lib/format';
import { cancelTransfer, closeSession, endpointCall, forgetTransfer, noteTransfer, openSession, pastTransfers, startTransfer, transferExists } from './actions';
import { FileEndpoint, isReady, type EndpointState, type Tone } from './endpoint';
import { FilePane, type PaneLinks } from './FilePane';
import { ConflictDialog } from './dialogs';
import { flowOf, percentOf, runBatch, transferReason, type Conflict, type ConflictAction, type ConflictDecision, type Flow, type TransferEvent, type TransferItem } from './batch';
import { addRow, applyTabEvent, clearFinished, forgetTab, progressText, removeRow, useTabRows } from './queue';
import { objectsText } from './model';
import { baseName, joinPath, parentPath } from './paths';
import type { FileEntry, RememberedTransfer, TransferEnd } from './types';
import './files.css';

// The files tab: two panes side by side with a splitter, copies between them (drag, double
// click, menu), files dropped from the system, and the queue of transfers, history and journal.

type Side = 'left' | 'right';
const EVENTS = ['transfer.progress', 'transfer.done', 'transfer.error'] as const;
const JOURNAL_MAX = 200;

interface JournalEntry {
  id: number;
  at: Date;
  side: Side;
  tone: Tone;
  text: string;
}

const other = (s: Side): Side => (s === 'left' ? 'right' : 'left');

const endOf = (s: EndpointState, path: string): TransferEnd => (s.sessionId && !s.isLocal ? { sessionId: s.sessionId, path } : { path });

export function FilesTabView({ tab, active }: { tab: FilesTab; active: boolean }) {
  const localOk = useApp((a) => a.localFsAvailable);
  const [journal, setJournal] = useState<JournalEntry[]>([]);
  const journalId = useRef(0);
  const log = useCallback((side: Side, tone: Tone, text: string) => {
    setJournal((j) => [{ id: ++journalId.current, at: new Date(), side, tone, text }, ...j].slice(0, JOURNAL_MAX));
  }, []);

  const panes = useMemo(() => {
    const make = (side: Side, hostId: string | null) =>
      new FileEndpoint({ call: endpointCall, log: (tone, text) => log(side, tone, text), hostName: (id) => hostList().store.get().hosts.find((h) => h.id === id)?.name }, hostId);
    return { left: make('left', tab.leftHostId), right: make('right', tab.rightHostId) };
    // One pair of panes for the tab's life.
  }, [tab.id]);
  const left = useSelector(panes.left.store, (s) => s);
  const right = useSelector(panes.right.store, (s) => s);
  const state = { left, right };

  // Opening: whenever the side's host changes; the right pane's first folder is rightPath.
  const firstRight = useRef(true);
  useEffect(() => {
    void panes.left.open(tab.leftHostId, null);
  }, [panes, tab.leftHostId]);
  useEffect(() => {
    void panes.right.open(tab.rightHostId, firstRight.current ? tab.rightPath : null);
    firstRight.current = false;
  }, [panes, tab.rightHostId, tab.rightPath]);
  useEffect(() => () => {
    panes.left.dispose();
    panes.right.dispose();
    forgetTab(tab.id);
  }, [panes, tab.id]);

  // The channel closing takes the sessions with it.
  useEffect(() => rpc.onStatus((s) => {
    if (s === 'closed') {
      panes.left.lost();
      panes.right.lost();
    }
  }), [panes]);

  // A tab that comes to the front lists again; a broken pane reconnects.
  useEffect(() => {
    if (!active) return;
    panes.left.wake();
    panes.right.wake();
    const onVisible = () => {
      if (document.visibilityState === 'visible') {
        panes.left.wake();
        panes.right.wake();
      }
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [active, panes]);

  // ---- transfers ---------------------------------------------------------------------------

  const rows = useTabRows(tab.id);
  const memory = useRef<{ action: ConflictAction | null }>({ action: null });
  const [conflict, setConflict] = useState<{ c: Conflict; done: (d: ConflictDecision | null) => void } | null>(null);
  const [history, setHistory] = useState<RememberedTransfer[]>([]);
  const [view, setView] = useState<'queue' | 'history' | 'journal'>('queue');
  const routes = useRef(new Map<string, { close: () => void; after?: () => void }>());

  useEffect(() => {
    pastTransfers().then((r) => setHistory(r ?? []), () => setHistory([]));
  }, []);
  useEffect(() => () => {
    for (const r of routes.current.values()) r.close();
    routes.current.clear();
  }, []);

  /** Starts one copy with its events routed to the tab's rows; `after` runs once it ends. */
  const startOne = useCallback(async (from: TransferEnd, to: TransferEnd, row: { name: string; flow: Flow; total: number }, after?: () => void): Promise<string> => {
    let id: string | null = null;
    const route = rpc.route(EVENTS, 'transferId', (ev) => {
      applyTabEvent(tab.id, ev as unknown as TransferEvent);
      if (ev.event === 'transfer.done' || ev.event === 'transfer.error') {
        route.close();
        if (id) {
          const entry = routes.current.get(id);
          routes.current.delete(id);
          entry?.after?.();
        }
        if (ev.event === 'transfer.done') {
          void panes.left.refresh();
          void panes.right.refresh();
        }
      }
    });
    try {
      const r = await startTransfer(from, to);
      id = r.transferId;
      routes.current.set(id, { close: route.close, after });
      addRow(tab.id, { id, name: row.name, flow: row.flow, transferred: 0, total: row.total, speed: 0, file: null, state: 'running', message: null });
      route.bind(id);
      return id;
    } catch (err) {
      route.close();
      throw err;
    }
  }, [panes, tab.id]);

  const failRow = useCallback((name: string, flow: Flow, message: string) => {
    addRow(tab.id, { id: `failed-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`, name, flow, transferred: 0, total: 0, speed: 0, file: null, state: 'error', message });
  }, [tab.id]);

  const ask = useCallback((c: Conflict) => new Promise<ConflictDecision | null>((resolve) => {
    setConflict({ c, done: (d) => {
      setConflict(null);
      resolve(d);
    } });
  }), []);

  const note = useCallback(async (move: { fromHostId?: string; fromPath: string; toHostId?: string; toPath: string; names: string[] }) => {
    try {
      const saved = await noteTransfer(move);
      setHistory((h) => [saved, ...h.filter((x) => x.id !== saved.id)]);
    } catch {
      // Remembering is a convenience.
    }
  }, []);

  /** Copies a batch into a pane's folder, asking about clashes; gives the names started. */
  const runInto = useCallback((items: TransferItem[], dest: EndpointState, flow: Flow) => runBatch(items, endOf(dest, dest.path), {
    exists: (end) => transferExists(end),
    start: async (from, to) => {
      const item = items.find((i) => i.end === from);
      return { transferId: await startOne(from, to, { name: item?.name ?? baseName(from.path), flow, total: item?.size ?? 0 }) };
    },
    ask,
    memory: memory.current,
    started: () => {},
    failed: (item, message) => failRow(item.name, flow, message),
    // A batch whose every item was skipped still leaves its trace in the queue.
    skipped: (item) => addRow(tab.id, { id: `skipped-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`, name: item.name, flow, transferred: 0, total: 0, speed: 0, file: null, state: 'skipped', message: null }),
  }), [ask, failRow, startOne, tab.id]);

  const send = useCallback(async (from: Side, entries: FileEntry[]) => {
    const a = panes[from].state;
    const b = panes[other(from)].state;
    if (transferReason({ ...a, ready: isReady(a) }, { ...b, ready: isReady(b) })) return;
    setView('queue');
    const items: TransferItem[] = entries.map((e) => ({
      name: e.name,
      size: e.kind === 'dir' ? 0 : e.size,
      modified: e.kind === 'dir' ? null : e.modified,
      end: endOf(a, joinPath(a.path, e.name)),
    }));
    const names = await runInto(items, b, flowOf(a.isLocal, b.isLocal));
    if (names.length) {
      await note({
        ...(a.hostId ? { fromHostId: a.hostId } : {}), fromPath: a.path,
        ...(b.hostId ? { toHostId: b.hostId } : {}), toPath: b.path, names,
      });
    }
  }, [panes, runInto, note]);

  const reasonFor = (from: Side) => transferReason({ ...state[from], ready: isReady(state[from]) }, { ...state[other(from)], ready: isReady(state[other(from)]) });

  // ---- dragging between the panes ------------------------------------------------------------

  const [drag, setDrag] = useState<{ from: Side; entries: FileEntry[]; x: number; y: number; over: Side | null } | null>(null);
  const press = useCallback((from: Side, entries: FileEntry[], ev: ReactMouseEvent) => {
    const x0 = ev.clientX;
    const y0 = ev.clientY;
    let started = false;
    const paneAt = (x: number, y: number): Side | null => {
      const el = document.elementFromPoint(x, y)?.closest('[data-pane]') as HTMLElement | null;
      return (el?.dataset.pane as Side | undefined) ?? null;
    };
    const end = () => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', cancel);
      setDrag(null);
    };
    const move = (e: MouseEvent) => {
      if (!started && Math.hypot(e.clientX - x0, e.clientY - y0) < 5) return;
      started = true;
      setDrag({ from, entries, x: e.clientX, y: e.clientY, over: paneAt(e.clientX, e.clientY) });
    };
    const up = (e: MouseEvent) => {
      end();
      if (!started) return;
      // The click that ends a drag does nothing else.
      const swallow = (c: Event) => {
        c.stopPropagation();
        c.preventDefault();
      };
      window.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener('click', swallow, true), 0);
      if (paneAt(e.clientX, e.clientY) === other(from)) void send(from, entries);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        end();
      }
    };
    const cancel = () => end();
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', cancel);
  }, [send]);

  // ---- files dropped from the system ---------------------------------------------------------

  const [osDrop, setOsDrop] = useState<{ side: Side; count: number } | null>(null);
  const dropReason = (s: EndpointState): string | null => {
    if (!localOk) return 'Ядро работает не на этой машине — файлы отсюда ему не видны';
    if (!isReady(s)) return 'Панель ещё не готова';
    return null;
  };
  const dropInto = useCallback(async (side: Side, paths: string[]) => {
    const dest = panes[side].state;
    if (!localOk || !isReady(dest)) return;
    setView('queue');
    const items: TransferItem[] = [];
    for (const p of paths) {
      const name = baseName(p);
      if (!name) continue;
      let size = 0;
      let modified: number | null = null;
      try {
        const r = await transferExists({ path: p });
        if (!r.isDir) {
          size = r.size ?? 0;
          modified = r.modified ?? null;
        }
      } catch {
        // Size and time are only shown in the conflict question.
      }
      items.push({ name, size, modified, end: { path: p } });
    }
    const names = await runInto(items, dest, dest.isLocal ? 'across' : 'upload');
    if (names.length && paths[0]) {
      await note({ fromPath: parentPath(paths[0]), ...(dest.hostId ? { toHostId: dest.hostId } : {}), toPath: dest.path, names });
    }
  }, [panes, localOk, runInto, note]);

  useEffect(() => {
    const bridge = desktopBridge();
    if (!active || !bridge?.onFileDrop) return;
    return bridge.onFileDrop((raw) => {
      const ev = raw as { type?: string; paths?: string[]; position?: { x: number; y: number } };
      const ratio = isMac() ? 1 : window.devicePixelRatio || 1;
      const x = (ev.position?.x ?? 0) / ratio;
      const y = (ev.position?.y ?? 0) / ratio;
      const el = document.elementFromPoint(x, y)?.closest('.files-tab [data-pane]') as HTMLElement | null;
      const side = (el?.dataset.pane as Side | undefined) ?? null;
      const paths = Array.isArray(ev.paths) ? ev.paths.filter((p) => typeof p === 'string') : [];
      if (ev.type === 'leave' || !side) {
        setOsDrop(null);
        return;
      }
      if (ev.type === 'drop') {
        setOsDrop(null);
        void dropInto(side, paths);
        return;
      }
      setOsDrop({ side, count: paths.length });
    });
  }, [active, dropInto]);

  const zoneFor = (side: Side): PaneLinks['dropZone'] => {
    if (drag && drag.over === side && drag.from !== side) {
      const reason = reasonFor(drag.from);
      return reason ? { text: reason, sub: null } : { text: `Положить сюда: ${drag.entries.length}`, sub: `${state[side].label} · ${state[side].path}` };
    }
    if (!osDrop || osDrop.side !== side) return null;
    const reason = dropReason(state[side]);
    return reason ? { text: reason, sub: null } : { text: `Положить сюда: ${osDrop.count}`, sub: `${state[side].label} · ${state[side].path}` };
  };

  const links = (side: Side): PaneLinks => ({
    sendReason: reasonFor(side),
    peerLabel: state[other(side)].label,
    send: (entries) => void send(side, entries),
    press: (entries, ev) => press(side, entries, ev),
    dropZone: zoneFor(side),
  });

  // ---- splitter ------------------------------------------------------------------------------

  const body = useRef<HTMLDivElement>(null);
  const [leftWidth, setLeftWidth] = useState<number | null>(null);
  const startSplit = (ev: ReactMouseEvent) => {
    ev.preventDefault();
    const box = body.current?.getBoundingClientRect();
    if (!box) return;
    const move = (e: MouseEvent) => setLeftWidth(Math.max(220, Math.min(box.width - 220, e.clientX - box.left)));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // ---- repeating a remembered transfer -------------------------------------------------------

  const repeatReason = (t: RememberedTransfer): string | null =>
    !localOk && (!t.fromHostId || !t.toHostId) ? 'Локальные файлы недоступны: ядро работает не на этой машине' : null;

  const repeat = async (t: RememberedTransfer) => {
    setView('queue');
    const opened: string[] = [];
    const sessionFor = async (hostId: string | undefined): Promise<string | undefined> => {
      if (!hostId) return undefined;
      for (const p of [left, right]) if (p.hostId === hostId && p.sessionId) return p.sessionId;
      const r = await openSession(hostId);
      opened.push(r.sessionId);
      return r.sessionId;
    };
    const flow = flowOf(!t.fromHostId, !t.toHostId);
    let running = 0;
    let startedAll = false;
    const closeOpened = () => {
      for (const sid of opened.splice(0)) closeSession(sid).catch(() => {});
    };
    const ended = () => {
      running--;
      if (startedAll && running === 0) closeOpened();
    };
    try {
      const fromSid = await sessionFor(t.fromHostId);
      const toSid = await sessionFor(t.toHostId);
      for (const name of t.names) {
        const from: TransferEnd = fromSid ? { sessionId: fromSid, path: joinPath(t.fromPath, name) } : { path: joinPath(t.fromPath, name) };
        const to: TransferEnd = toSid ? { sessionId: toSid, path: joinPath(t.toPath, name) } : { path: joinPath(t.toPath, name) };
        running++;
        try {
          await startOne(from, to, { name, flow, total: 0 }, ended);
        } catch (err) {
          running--;
          failRow(name, flow, errorText(err));
        }
      }
      await note({
        ...(t.fromHostId ? { fromHostId: t.fromHostId } : {}), fromPath: t.fromPath,
        ...(t.toHostId ? { toHostId: t.toHostId } : {}), toPath: t.toPath, names: t.names,
      });
    } catch (err) {
      failRow(t.names[0] ?? t.fromPath, flow, errorText(err));
    }
    startedAll = true;
    if (running === 0) closeOpened();
  };

  const forget = (id: string) => {
    setHistory((h) => h.filter((x) => x.id !== id));
    forgetTransfer(id).catch(() => {});
  };

  const cancel = (id: string) => {
    removeRow(tab.id, id);
    const r = routes.current.get(id);
    routes.current.delete(id);
    r?.close();
    r?.after?.();
    cancelTransfer(id).catch(() => {});
  };

  const errors = journal.filter((j) => j.tone === 'err').length;

  // A tab that is shown (new, or chosen again) takes the keys in its first pane's listing.
  useEffect(() => {
    if (!active) return;
    focusSoon(() => {
      const pane = body.current?.querySelector<HTMLElement>('.file-list');
      return pane && !pane.contains(document.activeElement) && !body.current?.contains(document.activeElement) ? pane : null;
    }, 2000);
  }, [active]);

  return (
    <div className="files-tab" data-region="main" data-dragging={drag ? 'yes' : undefined}>
      <div className="files-panes" ref={body}>
        <div className="pane-slot" style={leftWidth !== null ? { width: leftWidth, flex: 'none' } : undefined}>
          <FilePane endpoint={panes.left} side="left" active={active} onSource={(h) => app.setFilesSide(tab.id, 'left', h)} links={links('left')} />
        </div>
        <div className="splitter" role="separator" aria-orientation="vertical" onMouseDown={startSplit} />
        <div className="pane-slot grow">
          <FilePane endpoint={panes.right} side="right" active={active} onSource={(h) => app.setFilesSide(tab.id, 'right', h)} links={links('right')} />
        </div>
      </div>

      <div className="files-queue">
        <div className="queue-head">
          <Segmented
            label="Очередь"
            value={view}
            onChange={setView}
            options={[
              { value: 'queue', label: 'Передачи' },
              { value: 'history', label: history.length ? `История ${history.length}` : 'История' },
              { value: 'journal', label: errors ? `Журнал ${errors}` : 'Журнал' },
            ]}
          />
          <span className="grow" />
          {view === 'queue' && rows.some((r) => r.state !== 'running') && (
            <button type="button" className="btn ghost small-btn" onClick={() => clearFinished(tab.id)}>Очистить</button>
          )}
          {view === 'journal' && journal.length > 0 && (
            <button type="button" className="btn ghost small-btn" onClick={() => setJournal([])}>Очистить</button>
          )}
        </div>
        <div className="queue-body">
          {view === 'queue' && (rows.length === 0 ? (
            <div className="queue-empty muted small">Перетащите файл или папку из одной панели в другую — они появятся здесь.</div>
          ) : rows.map((r) => (
            <div key={r.id} className={`queue-row ${r.state}`} data-transfer={r.name} data-state={r.state}>
              <Icon name={r.state === 'error' ? 'error' : r.state === 'skipped' ? 'block' : r.flow === 'upload' ? 'arrow_upward' : r.flow === 'download' ? 'arrow_downward' : 'sync_alt'} />
              <span className="queue-name ellipsis">{r.name}</span>
              <span className="queue-bar"><span style={{ width: `${r.state === 'done' ? 100 : percentOf(r)}%` }} /></span>
              <span className="queue-text small">
                {r.state === 'running' ? progressText(r) : r.state === 'done' ? `Готово · ${formatSize(r.transferred)}` : r.state === 'skipped' ? 'Пропущен: на приёмнике уже есть такой' : `Ошибка: ${r.message ?? ''}`}
              </span>
              {r.state === 'running' && <button type="button" className="btn ghost small-btn" onClick={() => cancel(r.id)}>Отменить</button>}
            </div>
          )))}
          {view === 'history' && (history.length === 0 ? (
            <div className="queue-empty muted small">Сюда попадёт каждый перенос — чтобы повторить его потом одной кнопкой, не выискивая те же папки заново.</div>
          ) : history.map((t) => (
            <div key={t.id} className="queue-row" data-history={t.names.join(',')}>
              <Icon name="history" />
              <span className="queue-name ellipsis">{t.names.length === 1 ? t.names[0] : objectsText(t.names.length)}</span>
              <span className="queue-text small grow ellipsis mono">{`${sideText(t.fromHostId, t.fromPath)} → ${sideText(t.toHostId, t.toPath)}`}</span>
              <span className="queue-text small">{historyWhen(t)}</span>
              <button type="button" className="btn ghost small-btn" disabled={!!repeatReason(t)} title={repeatReason(t) ?? undefined} onClick={() => void repeat(t)}>Повторить</button>
              <IconButton icon="close" label="Убрать из истории" className="icon-btn small" onClick={() => forget(t.id)} />
            </div>
          )))}
          {view === 'journal' && (journal.length === 0 ? (
            <div className="queue-empty muted small">Здесь видно каждый шаг панели: открылся ли сеанс, какую папку прочитали и чем ответил сервер, если не пустил.</div>
          ) : journal.map((j) => (
            <div key={j.id} className={`journal-row tone-${j.tone}`}>
              <span className="mono small muted">{j.at.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit' })}</span>
              <span className="small journal-side">{state[j.side].label}</span>
              <span className="small grow">{j.text}</span>
            </div>
          )))}
        </div>
      </div>

      {drag && (
        <div className="drag-label" style={{ left: drag.x + 14, top: drag.y + 14 }}>
          {drag.entries.length === 1 ? drag.entries[0]!.name : objectsText(drag.entries.length)}
        </div>
      )}
      {conflict && <ConflictDialog conflict={conflict.c} onDone={conflict.done} />}
    </div>
  );
}

function sideText(hostId: string | undefined, path: string): string {
  if (!hostId) return path;
  const name = hostList().store.get().hosts.find((h) => h.id === hostId)?.name ?? hostId;
  return `${name}: ${path}`;
}

const historyFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });

function historyWhen(t: RememberedTransfer): string {
  const d = new Date(t.at);
  const when = Number.isNaN(d.getTime()) ? '' : historyFormat.format(d);
  return t.hits > 1 ? `${when} · ${t.hits} ${plural(t.hits, 'раз', 'раза', 'раз')}` : when;
}

