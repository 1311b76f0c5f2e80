// Where a terminal's lines keep their cells. The widget gives every new line an array of its
// own, and the engine puts an array of that size (12 bytes a cell: a 105-column line is 1,260
// bytes) in the next larger of its cell sizes, which here is some 1,800 bytes: a full
// scrollback of 10,000 lines wasted over five megabytes that way. New lines of a terminal's
// scrollback take their cells from larger blocks instead, each shared by a run of lines and
// exactly as long as they need.
// A block lives as long as any of its lines does. Lines of a scrollback go away together (the
// terminal is closed or cleared) or are reused for later lines in place, so blocks are not
// held by a stray line for long; each terminal has blocks of its own, so that a closed one
// leaves none behind in another's.

import { bufferLineShaped, type BufferLineLike } from './bufferLine';

/** A buffer line, as far as this uses it. */
export interface StoredLine extends BufferLineLike {
  clone(): StoredLine;
  resize(cols: number, fill: unknown): boolean;
  cleanupMemory(): number;
}

/** Lines a block holds (of the width of the line that starts it). */
export const LINES_PER_BLOCK = 64;

/** Blocks of one terminal: the one being filled and which stores own which arrays. */
export class LineStore {
  private block: ArrayBuffer | null = null;
  /** Next free word in `block`. */
  private used = 0;

  /** A copy of `cells` in the current block (a new block when it has no room left). */
  copy(cells: Uint32Array): Uint32Array {
    const n = cells.length;
    if (n === 0) return new Uint32Array(0);
    let block = this.block;
    if (!block || this.used + n > block.byteLength / 4) {
      block = new ArrayBuffer(n * 4 * LINES_PER_BLOCK);
      owners.set(block, this);
      this.block = block;
      this.used = 0;
    }
    const view = new Uint32Array(block, this.used * 4, n);
    view.set(cells);
    this.used += n;
    return view;
  }
}

/** The store each block belongs to. */
const owners = new WeakMap<ArrayBuffer, LineStore>();

function storeOf(cells: Uint32Array): LineStore | undefined {
  return owners.get(cells.buffer as ArrayBuffer);
}

/** The store new lines go to: set while a terminal's buffer adds a line. */
let adding: LineStore | null = null;

const PATCHED = Symbol('quorl.lineStore');

/** Makes the line class with this prototype take the cells of lines cloned while `adding` is
 *  set from that store, and keep lines in a block from being grown in place over their
 *  neighbours or copied out of it as wasteful. */
export function storeLinesInBlocks(proto: StoredLine & { [PATCHED]?: true }): void {
  if (proto[PATCHED]) return;
  const { clone, resize, cleanupMemory } = proto;
  const Line = proto.constructor as new (cols: number) => StoredLine;

  proto.clone = function (this: StoredLine) {
    const store = adding;
    if (!store) return clone.call(this);
    const line = new Line(0);
    line._data = store.copy(this._data);
    line.length = this.length;
    for (const k in this._combined) line._combined[k] = this._combined[k];
    for (const k in this._extendedAttrs) line._extendedAttrs[k] = this._extendedAttrs[k];
    line.isWrapped = this.isWrapped;
    return line;
  };

  // The widget's own resize grows a line inside its array's buffer when that is large enough,
  // which for a line in a block is its neighbours' cells; and it reports any array much
  // smaller than its buffer as one to copy out. A line in a block is resized on an array of its
  // own and then put back into its store at the new width.
  proto.resize = function (this: StoredLine, cols: number, fill: unknown) {
    const store = storeOf(this._data);
    if (!store) return resize.call(this, cols, fill);
    if (cols === this.length) return false;
    this._data = this._data.slice();
    resize.call(this, cols, fill);
    this._data = store.copy(this._data);
    return false;
  };

  proto.cleanupMemory = function (this: StoredLine) {
    return storeOf(this._data) ? 0 : cleanupMemory.call(this);
  };

  Object.defineProperty(proto, PATCHED, { value: true });
}

interface BufferServiceLike {
  scroll(eraseAttr: unknown, isWrapped?: boolean): void;
  buffer?: { lines?: { get(i: number): unknown } };
}

interface WithBufferService {
  _core?: { _bufferService?: BufferServiceLike };
}

/** Gives the widget's terminal a store of its own for the lines its buffer adds, when the
 *  widget has the shape this knows; another version of the widget is left as it is. Returns
 *  whether it did. */
export function gatherLineStore(term: unknown): boolean {
  const service = (term as WithBufferService)._core?._bufferService;
  const line = service?.buffer?.lines?.get(0);
  const methods = ['clone', 'resize', 'cleanupMemory', 'constructor'] as const;
  if (!service || typeof service.scroll !== 'function' || !bufferLineShaped(line, methods)) return false;
  storeLinesInBlocks(Object.getPrototypeOf(line) as StoredLine);
  const store = new LineStore();
  const scroll = service.scroll;
  service.scroll = function (this: BufferServiceLike, eraseAttr: unknown, isWrapped?: boolean) {
    const outer = adding;
    adding = store;
    try {
      scroll.call(this, eraseAttr, isWrapped);
    } finally {
      adding = outer;
    }
  };
  return true;
}
