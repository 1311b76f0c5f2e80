// A line of the widget's buffer as its internals hold it: the cell array and the two tables of
// extras (characters of several code points; underline styles and links). The add-ons that
// change how lines keep their memory use these; the widget's public API has no such view.

/** The fields of an internal buffer line that the line add-ons read and write. */
export interface BufferLineLike {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: Record<number, unknown>;
  _extendedAttrs: Record<number, unknown>;
}

/** Whether `line` has those fields and the named methods (another version of the widget may
 *  not). */
export function bufferLineShaped<M extends string>(
  line: unknown,
  methods: readonly M[],
): line is BufferLineLike & Record<M, (...args: never[]) => unknown> {
  const l = line as (Partial<BufferLineLike> & Record<string, unknown>) | undefined;
  return (
    !!l &&
    l._data instanceof Uint32Array &&
    typeof l._combined === 'object' &&
    typeof l._extendedAttrs === 'object' &&
    methods.every((m) => typeof l[m] === 'function')
  );
}
