import { useCallback, useEffect, useRef, useState } from 'react';
import { rpc } from '../rpc';
import { errorText } from '../lib/errors';
import { cancelTransfer, closeSession, forgetTransfer, noteTransfer, openSession, pastTransfers, startTransfer, transferExists } from './actions';
import { flowOf, runBatch, transferReason, type Conflict, type ConflictAction, type ConflictDecision, type Flow, type TransferEvent, type TransferItem } from './batch';
import { isReady, type EndpointState } from './endpoint';
import { baseName, joinPath } from './paths';
import { addRow, applyTabEvent, removeRow } from './queue';
import type { FileEntry, RememberedTransfer, TransferEnd } from './types';
import { other, type Panes, type Side } from './usePanes';

const EVENTS = ['transfer.progress', 'transfer.done', 'transfer.error'] as const;

export const endOf = (s: EndpointState, path: string): TransferEnd => (s.sessionId && !s.isLocal ? { sessionId: s.sessionId, path } : { path });

export type Move = { fromHostId?: string; fromPath: string; toHostId?: string; toPath: string; names: string[] };

/** The files tab's copies: each started with its events routed to the tab's rows, clashes
 *  asked about, batches between the panes, the remembered transfers (shown, repeated,
 *  forgotten) and cancelling. `showQueue` brings the queue to the front as a batch starts;
 *  `state` is what the panes show now. */
export function useTransfers(tabId: string, panes: Panes, state: Record<Side, EndpointState>, showQueue: () => void) {
  const memory = useRef<{ action: ConflictAction | null }>({ action: null });
  const [conflict, setConflict] = useState<{ c: Conflict; done: (d: ConflictDecision | null) => void } | null>(null);
  const [history, setHistory] = useState<RememberedTransfer[]>([]);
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
      applyTabEvent(tabId, ev as unknown as TransferEvent);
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
      addRow(tabId, { id, name: row.name, flow: row.flow, transferred: 0, total: row.total, speed: 0, file: null, state: 'running', message: null });
      route.bind(id);
      return id;
    } catch (err) {
      route.close();
      throw err;
    }
  }, [panes, tabId]);

  const failRow = useCallback((name: string, flow: Flow, message: string) => {
    addRow(tabId, { id: `failed-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`, name, flow, transferred: 0, total: 0, speed: 0, file: null, state: 'error', message });
  }, [tabId]);

  const ask = useCallback((c: Conflict) => new Promise<ConflictDecision | null>((resolve) => {
    setConflict({ c, done: (d) => {
      setConflict(null);
      resolve(d);
    } });
  }), []);

  const note = useCallback(async (move: Move) => {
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
    skipped: (item) => addRow(tabId, { id: `skipped-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`, name: item.name, flow, transferred: 0, total: 0, speed: 0, file: null, state: 'skipped', message: null }),
  }), [ask, failRow, startOne, tabId]);

  /** Copies entries of one pane into the other's folder. */
  const send = useCallback(async (from: Side, entries: FileEntry[]) => {
    const a = panes[from].state;
    const b = panes[other(from)].state;
    if (transferReason({ ...a, ready: isReady(a) }, { ...b, ready: isReady(b) })) return;
    showQueue();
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
  }, [panes, runInto, note, showQueue]);

  /** Why a copy from this pane cannot start now; none when it can. */
  const reasonFor = (from: Side) => transferReason({ ...state[from], ready: isReady(state[from]) }, { ...state[other(from)], ready: isReady(state[other(from)]) });

  /** Runs a remembered transfer again, over the panes' sessions or ones of its own that close
   *  once its copies have ended. */
  const repeat = async (t: RememberedTransfer) => {
    showQueue();
    const opened: string[] = [];
    const sessionFor = async (hostId: string | undefined): Promise<string | undefined> => {
      if (!hostId) return undefined;
      for (const p of [state.left, state.right]) if (p.hostId === hostId && p.sessionId) return p.sessionId;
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
    removeRow(tabId, id);
    const r = routes.current.get(id);
    routes.current.delete(id);
    r?.close();
    r?.after?.();
    cancelTransfer(id).catch(() => {});
  };

  return { conflict, history, runInto, note, send, reasonFor, repeat, forget, cancel };
}
