// A full scrollback reuses its oldest line for every new one, and the widget copies the blank
// line into it: the cells go into the line's own array, but the line's two tables of extras
// (characters made of several code points, and underline styles and links) are thrown away
// and made anew, empty, each time. That was two objects of garbage per line of output — in a
// flood most of what the parser allocated, so the engine's heap swelled by tens of megabytes
// between collections. Plain lines have both tables empty on both sides, and then the line
// keeps its own: nothing else holds them, and empty they are the same as new ones.

import { bufferLineShaped, type BufferLineLike } from './bufferLine';

/** A buffer line, as far as this uses it. */
export interface LineLike extends BufferLineLike {
  copyFrom(line: LineLike): void;
}

const REUSING = Symbol('quorl.lineReuse');

function empty(table: object): boolean {
  for (const _ in table) return false;
  return true;
}

/** Makes `copyFrom` of the line class with this prototype keep the line's own empty tables. */
export function reuseEmptyTables(proto: LineLike & { [REUSING]?: true }): void {
  if (proto[REUSING]) return;
  const copyFrom = proto.copyFrom;
  proto.copyFrom = function (this: LineLike, line: LineLike) {
    if (
      this.length === line.length &&
      this._data.length === line._data.length &&
      empty(line._combined) &&
      empty(line._extendedAttrs) &&
      empty(this._combined) &&
      empty(this._extendedAttrs)
    ) {
      this._data.set(line._data);
      this.isWrapped = line.isWrapped;
      return;
    }
    copyFrom.call(this, line);
  };
  Object.defineProperty(proto, REUSING, { value: true });
}

interface WithLines {
  _core?: { _bufferService?: { buffer?: { lines?: { get(i: number): unknown } } } };
}

/** Applies the reuse to the widget's line class when its lines have the shape this knows;
 *  another version of the widget is left as it is. Returns whether it did. */
export function gatherLineReuse(term: unknown): boolean {
  const line = (term as WithLines)._core?._bufferService?.buffer?.lines?.get(0);
  if (!bufferLineShaped(line, ['copyFrom'])) return false;
  reuseEmptyTables(Object.getPrototypeOf(line) as LineLike);
  return true;
}
