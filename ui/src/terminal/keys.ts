import type { Direction } from './selection';

/** What a key press may mean to the terminal before the widget sees it. Whether it is then
 *  swallowed depends on the moment (a selection, a snippet on that digit). */
export type KeyIntent =
  | { kind: 'paste' }
  | { kind: 'copy' }
  | { kind: 'snippet'; digit: number }
  | { kind: 'save' }
  | { kind: 'select'; dir: Direction };

export interface KeyPress {
  type: string;
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const ARROWS: Record<string, Direction> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };

/** Reads a key-down against the terminal's key table. On macOS paste is Cmd+V, so Ctrl+V
 *  still reaches the shell there. Digits are read from the key's position, since Alt changes
 *  the character a digit key gives on some layouts. */
export function keyIntent(ev: KeyPress, mac: boolean): KeyIntent | null {
  if (ev.type !== 'keydown') return null;
  const { ctrlKey: ctrl, altKey: alt, metaKey: meta, shiftKey: shift } = ev;
  if (ev.code === 'KeyV' && !alt && (mac ? meta && !ctrl : ctrl && !meta)) return { kind: 'paste' };
  if (ev.code === 'KeyC' && ctrl && !alt && !meta && !shift) return { kind: 'copy' };
  const digit = /^Digit([1-9])$/.exec(ev.code);
  if (digit && alt && !ctrl) return { kind: 'snippet', digit: Number(digit[1]) };
  if (ev.code === 'KeyS' && ctrl && !alt) return { kind: 'save' };
  const dir = ARROWS[ev.key];
  if (dir && shift && !ctrl && !alt && !meta) return { kind: 'select', dir };
  return null;
}
