// The keys every list, grid and menu of the page answers the same way, as pure functions of
// the key and the place: the hooks in focus.ts apply them to the page.

export type Orientation = 'vertical' | 'horizontal' | 'both';

const FORWARD: Record<Orientation, readonly string[]> = {
  vertical: ['ArrowDown'],
  horizontal: ['ArrowRight'],
  both: ['ArrowDown', 'ArrowRight'],
};
const BACK: Record<Orientation, readonly string[]> = {
  vertical: ['ArrowUp'],
  horizontal: ['ArrowLeft'],
  both: ['ArrowUp', 'ArrowLeft'],
};

/** Where a key moves the focus in a list of `count` items from `index` (-1: no item has it):
 *  the arrows of the list's direction one step (around the ends with `wrap`), Home and End to
 *  the ends. Null for a key that does not move. */
export function listKey(key: string, index: number, count: number, opts: { orientation?: Orientation; wrap?: boolean } = {}): number | null {
  if (count <= 0) return null;
  const o = opts.orientation ?? 'vertical';
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (FORWARD[o].includes(key)) {
    if (index < 0) return 0;
    if (index + 1 < count) return index + 1;
    return opts.wrap ? 0 : index;
  }
  if (BACK[o].includes(key)) {
    if (index < 0) return count - 1;
    if (index > 0) return index - 1;
    return opts.wrap ? count - 1 : index;
  }
  return null;
}

/** A grid of `columns` filled row by row: Left and Right step through the items in order
 *  (around the ends), Up and Down go one row, Home and End to the ends. */
export function gridKey(key: string, index: number, count: number, columns: number): number | null {
  if (count <= 0) return null;
  const at = index < 0 ? 0 : index;
  switch (key) {
    case 'ArrowRight':
      return index < 0 ? 0 : (at + 1) % count;
    case 'ArrowLeft':
      return index < 0 ? count - 1 : (at - 1 + count) % count;
    case 'ArrowDown':
      return index < 0 ? 0 : at + columns < count ? at + columns : at;
    case 'ArrowUp':
      return index < 0 ? count - 1 : at - columns >= 0 ? at - columns : at;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Up or Down in items laid out on the screen (a list, tiles that wrap, sections of them): the
 *  nearest row above or below, and in it the item whose middle is closest to the one left.
 *  Null when there is no row that way or for another key. */
export function spatialKey(boxes: readonly Box[], from: number, key: string): number | null {
  const a = boxes[from];
  if (!a || (key !== 'ArrowDown' && key !== 'ArrowUp')) return null;
  const down = key === 'ArrowDown';
  const mid = a.left + a.width / 2;
  // How far each candidate's row is from the item's, measured between their facing edges.
  let rowGap = Infinity;
  const gaps = boxes.map((b, i) => {
    if (i === from) return Infinity;
    const gap = down ? b.top - (a.top + a.height) : a.top - (b.top + b.height);
    return gap > -1 ? Math.max(0, gap) : Infinity;
  });
  for (const g of gaps) rowGap = Math.min(rowGap, g);
  if (rowGap === Infinity) return null;
  let best: number | null = null;
  let bestAcross = Infinity;
  boxes.forEach((b, i) => {
    const g = gaps[i] as number;
    if (g === Infinity || g > rowGap + 4) return;
    const across = Math.abs(b.left + b.width / 2 - mid);
    if (across < bestAcross) {
      bestAcross = across;
      best = i;
    }
  });
  return best;
}

const fold = (s: string) => s.trim().toLocaleLowerCase('ru');

/** Letters typed in a row within a short pause, for jumping to an item by its name. */
export class TypeAhead {
  private text = '';
  private last = -Infinity;

  constructor(private readonly pauseMs = 700) {}

  /** Adds a typed character and gives the text typed so far. */
  push(ch: string, now: number): string {
    if (now - this.last > this.pauseMs) this.text = '';
    this.last = now;
    this.text += ch;
    return this.text;
  }

  get typing(): boolean {
    return this.text !== '';
  }

  reset(): void {
    this.text = '';
    this.last = -Infinity;
  }
}

/** Whether a key press is a character for the type-ahead (no Ctrl, Alt or Cmd; a space only
 *  inside a word being typed). */
export function isTypeAheadKey(ev: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }, typing: boolean): boolean {
  if (ev.ctrlKey || ev.altKey || ev.metaKey || [...ev.key].length !== 1) return false;
  return ev.key !== ' ' || typing;
}

/** The item whose label starts with the typed text, searching on from the current one and
 *  around. The same letter typed again steps to the next item with it; a longer text stays on
 *  the current item while it still fits. */
export function findByPrefix(labels: readonly string[], typed: string, from: number): number | null {
  const t = fold(typed);
  if (!t || labels.length === 0) return null;
  const chars = [...t];
  const repeated = chars.every((c) => c === chars[0]);
  const prefix = repeated ? (chars[0] as string) : t;
  const start = repeated || from < 0 ? from + 1 : from;
  for (let k = 0; k < labels.length; k++) {
    const i = (((start + k) % labels.length) + labels.length) % labels.length;
    if (fold(labels[i] as string).startsWith(prefix)) return i;
  }
  return null;
}

/** The key that opens an element's context menu from the keyboard: the menu key, or
 *  Shift+F10. */
export function isMenuKey(ev: { key: string; shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  if (ev.ctrlKey || ev.altKey || ev.metaKey) return false;
  return ev.key === 'ContextMenu' || (ev.key === 'F10' && ev.shiftKey);
}
