import { useCallback, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { FileEntry } from './types';
import { other, type Side } from './usePanes';

export interface Drag {
  from: Side;
  entries: FileEntry[];
  x: number;
  y: number;
  over: Side | null;
}

/** Dragging entries from one pane to the other: a press that moves 5 pixels starts it,
 *  letting go over the other pane sends the entries there, Escape or leaving the window drops
 *  it. `drag` is where it is now, for the label that follows the pointer and the drop zone. */
export function useDrag(send: (from: Side, entries: FileEntry[]) => Promise<void>) {
  const [drag, setDrag] = useState<Drag | null>(null);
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
  return { drag, press };
}
