import { errorText } from '../lib/errors';
import { plural } from '../lib/format';
import { joinPath } from './paths';
import type { ExistsAnswer, TransferEnd } from './types';

// A batch of copies into one folder: each item in turn is checked at the destination, a clash
// is decided (remembered for the files tab, for the batch, or asked), and the copy is started
// in the core. A failure to start is reported and the batch goes on.

export type ConflictAction = 'skip' | 'overwrite';
export type ConflictScope = 'once' | 'batch' | 'session';

export interface ConflictDecision {
  action: ConflictAction;
  scope: ConflictScope;
}

export const SCOPE_LABELS: Record<ConflictScope, string> = {
  once: 'Спрашивать каждый раз',
  batch: 'Не спрашивать в этот раз',
  session: 'Не спрашивать до конца сессии',
};

/** One name to copy, with the end it is copied from. */
export interface TransferItem {
  name: string;
  /** 0 for folders. */
  size: number;
  modified?: number | null;
  end: TransferEnd;
}

export interface Conflict {
  item: TransferItem;
  existing: ExistsAnswer;
  /** How many items the batch holds. */
  count: number;
}

export interface BatchDeps {
  exists(end: TransferEnd): Promise<ExistsAnswer>;
  start(from: TransferEnd, to: TransferEnd): Promise<{ transferId: string }>;
  /** Shows the conflict dialog; null when it was closed (the item is skipped). */
  ask(conflict: Conflict): Promise<ConflictDecision | null>;
  /** The decision remembered by the files tab ("session" scope), read and written here. */
  memory: { action: ConflictAction | null };
  started(item: TransferItem, transferId: string, to: TransferEnd): void;
  failed(item: TransferItem, message: string): void;
  /** The item was left out because of a clash (the person's choice, or the dialog closed). */
  skipped(item: TransferItem): void;
}

/** Runs the items one after another into `folder` (of the session, or this machine without);
 *  gives the names whose copy started. */
export async function runBatch(items: readonly TransferItem[], folder: TransferEnd, deps: BatchDeps): Promise<string[]> {
  const startedNames: string[] = [];
  let batchAction: ConflictAction | null = null;
  for (const item of items) {
    const to: TransferEnd = folder.sessionId ? { sessionId: folder.sessionId, path: joinPath(folder.path, item.name) } : { path: joinPath(folder.path, item.name) };
    let existing: ExistsAnswer = { exists: false };
    try {
      existing = await deps.exists(to);
    } catch {
      // The core decides what to do with a destination it could not look at.
    }
    if (existing.exists) {
      let action = deps.memory.action ?? batchAction;
      if (action === null) {
        const decision = await deps.ask({ item, existing, count: items.length });
        if (decision === null) {
          deps.skipped(item);
          continue;
        }
        action = decision.action;
        if (decision.scope === 'session') deps.memory.action = decision.action;
        else if (decision.scope === 'batch') batchAction = decision.action;
      }
      if (action === 'skip') {
        deps.skipped(item);
        continue;
      }
    }
    try {
      const r = await deps.start(item.end, to);
      startedNames.push(item.name);
      deps.started(item, r.transferId, to);
    } catch (err) {
      deps.failed(item, errorText(err));
    }
  }
  return startedNames;
}

/** The question of the conflict dialog. */
export function conflictQuestion(count: number): string {
  if (count <= 1) return 'Перезаписать его или пропустить?';
  return `На приёмнике уже есть объект с таким именем — а всего переносится ${count} ${plural(count, 'файл', 'файла', 'файлов')}, среди них могут найтись и другие совпадения. Перезаписать его или пропустить?`;
}

/** The scopes offered: "batch" only for more than one item. */
export function scopesFor(count: number): ConflictScope[] {
  return count > 1 ? ['once', 'batch', 'session'] : ['once', 'session'];
}

// ---- the queue -------------------------------------------------------------------------------

export type Flow = 'upload' | 'download' | 'across';

/** Why two panes cannot exchange files now, or null: both must be ready and differ in their
 *  end (local, or the session) or their folder. */
export function transferReason(a: { key: string; path: string; ready: boolean }, b: { key: string; path: string; ready: boolean }): string | null {
  if (!a.ready || !b.ready) return 'Вторая панель ещё не готова';
  if (a.key === b.key && a.path === b.path) return 'Обе панели смотрят в одну и ту же папку';
  return null;
}

/** Local to host: upload; host to local: download; anything else: across. */
export function flowOf(fromLocal: boolean, toLocal: boolean): Flow {
  if (fromLocal && !toLocal) return 'upload';
  if (!fromLocal && toLocal) return 'download';
  return 'across';
}

export interface TransferRow {
  id: string;
  name: string;
  flow: Flow;
  transferred: number;
  total: number;
  speed: number;
  file: string | null;
  state: 'running' | 'done' | 'error' | 'skipped';
  message: string | null;
}

/** Whole percent of transferred / total, at most 100; 0 without a total. */
export function percentOf(row: Pick<TransferRow, 'transferred' | 'total'>): number {
  if (!row.total) return 0;
  return Math.min(100, Math.floor((row.transferred / row.total) * 100));
}

export type TransferEvent =
  | { event: 'transfer.progress'; transferId: string; transferred: number; total: number; bytesPerSecond: number; file?: string }
  | { event: 'transfer.done'; transferId: string }
  | { event: 'transfer.error'; transferId: string; message: string };

/** The rows after an event of the core (an unknown id changes nothing). */
export function applyEvent(rows: readonly TransferRow[], ev: TransferEvent): TransferRow[] {
  return rows.map((r) => {
    if (r.id !== ev.transferId) return r;
    if (ev.event === 'transfer.progress') {
      return { ...r, transferred: ev.transferred, total: ev.total, speed: ev.bytesPerSecond, file: ev.file ?? r.file };
    }
    if (ev.event === 'transfer.done') return { ...r, state: 'done', file: null, transferred: Math.max(r.transferred, r.total) };
    return { ...r, state: 'error', message: ev.message };
  });
}
