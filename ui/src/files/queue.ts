import { createStore, useSelector } from '../store/store';
import { formatSize } from '../lib/format';
import { applyEvent, type TransferEvent, type TransferRow } from './batch';

// The transfer rows of every files tab, newest first, so that the status bar can show what
// runs while another view is in front.

interface QueueState {
  rows: Record<string, TransferRow[]>;
}

export const queue = createStore<QueueState>({ rows: {} });

export function tabRows(tabId: string): TransferRow[] {
  return queue.get().rows[tabId] ?? [];
}

function setTabRows(tabId: string, f: (rows: TransferRow[]) => TransferRow[]): void {
  queue.set((s) => ({ rows: { ...s.rows, [tabId]: f(s.rows[tabId] ?? []) } }));
}

export function addRow(tabId: string, row: TransferRow): void {
  setTabRows(tabId, (rows) => [row, ...rows.filter((r) => r.id !== row.id)]);
}

export function removeRow(tabId: string, id: string): void {
  setTabRows(tabId, (rows) => rows.filter((r) => r.id !== id));
}

export function clearFinished(tabId: string): void {
  setTabRows(tabId, (rows) => rows.filter((r) => r.state === 'running'));
}

export function applyTabEvent(tabId: string, ev: TransferEvent): void {
  setTabRows(tabId, (rows) => applyEvent(rows, ev));
}

export function forgetTab(tabId: string): void {
  queue.set((s) => {
    const rows = { ...s.rows };
    delete rows[tabId];
    return { rows };
  });
}

export function useTabRows(tabId: string): TransferRow[] {
  return useSelector(queue, (s) => s.rows[tabId] ?? EMPTY);
}
const EMPTY: TransferRow[] = [];

/** "{file} · {transferred} из {total} · {speed}/с", the file and the speed only when known. */
export function progressText(r: Pick<TransferRow, 'file' | 'transferred' | 'total' | 'speed'>): string {
  const parts: string[] = [];
  if (r.file) parts.push(r.file);
  parts.push(`${formatSize(r.transferred)} из ${formatSize(r.total)}`);
  if (r.speed) parts.push(`${formatSize(r.speed)}/с`);
  return parts.join(' · ');
}

/** Running transfers of all tabs, for the status bar. */
export function useRunning(): { count: number; transferred: number; total: number } {
  return useSelector(
    queue,
    (s) => {
      let count = 0;
      let transferred = 0;
      let total = 0;
      for (const rows of Object.values(s.rows)) {
        for (const r of rows) {
          if (r.state !== 'running') continue;
          count++;
          transferred += r.transferred;
          total += r.total;
        }
      }
      return { count, transferred, total };
    },
    (a, b) => a.count === b.count && a.transferred === b.transferred && a.total === b.total,
  );
}
