// Drawing a plain row of the DOM renderer in one piece. The widget's DOM renderer builds each
// row anew on every frame it draws, and it does so cell by cell: a closure or two per cell for
// its decoration lookups and a string joined on per character, a good hundred bytes of garbage
// per cell. A flood scrolls every row on every frame, which came to some ten bytes of garbage
// per byte of output, most of what the page's memory swelled with before the engine collected
// it (the renderer's elements themselves are not counted by the engine's collector at all, so
// the more garbage there is, the later they go too).
// Most rows are plain: one colour and style from end to end, no cursor, selection, link,
// decoration or wide character in them. For those the widget would make a single span anyway;
// here the widget makes that span for the row's first cell, styled as it would style it, and
// the row's whole text goes into it at once. Every other row is drawn by the widget as before.

/** A buffer line, as far as this reads it. */
interface LineLike {
  _data: Uint32Array;
  getNoBgTrimmedLength(): number;
  loadCell(x: number, cell: unknown): unknown;
  translateToString(trimRight?: boolean, start?: number, end?: number): string;
}

interface WidthCacheLike {
  get(c: string, bold: boolean | number, italic: boolean | number): number;
}

type CreateRow = (
  line: LineLike,
  row: number,
  isCursorRow: boolean,
  cursorStyle: string | undefined,
  cursorInactiveStyle: string | undefined,
  cursorX: number,
  cursorBlink: boolean,
  cellWidth: number,
  widthCache: WidthCacheLike,
  linkStart: number,
  linkEnd: number,
) => HTMLElement[];

/** The DOM renderer's row factory, as far as this uses it. */
export interface RowFactoryLike {
  createRow: CreateRow;
  _selectionStart?: unknown;
  _selectionEnd?: unknown;
  _characterJoinerService: { _characterJoiners: unknown[] };
  _decorationService: { _decorations: { forEachByKey(key: number, callback: (value: unknown) => void): void } };
}

// Cell layout of the widget's buffer: three words per cell (content, foreground, background).
const CELL = 3;
const CODEPOINT = 0x1fffff;
const COMBINED = 0x200000;
const WIDTH_SHIFT = 22;
// Foreground flags that change a cell's text (a space becomes a no-break space, or a blank).
const FG_TEXT_FLAGS = 0x10000000 /* underline */ | 0x40000000 /* invisible */;
const FG_BOLD = 0x8000000;
// Background flags: italic (its own glyph widths), extended attributes, overline.
const BG_SPECIAL = 0x4000000 /* italic */ | 0x10000000 /* extended */ | 0x40000000 /* overline */;

const PATCHED = Symbol('quorl.plainRows');

/** The text of cells [0, n) of a plain row when they all share the first cell's colours and
 *  style and draw at one width; null when some cell needs the widget's own handling. */
export function plainRowText(data: Uint32Array, n: number, widthOf: (c: string) => number, codes: number[]): string | null {
  const fg = data[1] as number;
  const bg = data[2] as number;
  if (fg & (FG_TEXT_FLAGS | FG_BOLD) || bg & BG_SPECIAL) return null;
  let lastCode = -1;
  let width = 0;
  codes.length = n;
  for (let x = 0; x < n; x++) {
    const at = x * CELL;
    const content = data[at] as number;
    if (data[at + 1] !== fg || data[at + 2] !== bg) return null;
    if (content & COMBINED || content >>> WIDTH_SHIFT !== 1) return null;
    const code = content & CODEPOINT || 32;
    if (code > 0xffff) return null;
    if (code !== lastCode) {
      // The widget spaces a cell by the width of its glyph: one span holds only cells spaced alike.
      const w = widthOf(String.fromCharCode(code));
      if (lastCode !== -1 && w !== width) return null;
      width = w;
      lastCode = code;
    }
    codes[x] = code;
  }
  return String.fromCharCode.apply(null, codes);
}

/** Makes the row factory of this prototype draw plain rows in one piece. */
export function drawPlainRows(proto: RowFactoryLike & { [PATCHED]?: true }): void {
  if (proto[PATCHED]) return;
  const createRow = proto.createRow;
  const codes: number[] = [];
  // The first cell alone, as the widget sees it: the line it stands for is set before each use.
  const first = {
    line: null as LineLike | null,
    getNoBgTrimmedLength: () => 1,
    loadCell(x: number, cell: unknown) {
      return (first.line as LineLike).loadCell(x, cell);
    },
    translateToString(trimRight?: boolean, start?: number, end?: number) {
      return (first.line as LineLike).translateToString(trimRight, start, end);
    },
  };
  let decorated = false;
  const mark = () => {
    decorated = true;
  };
  proto.createRow = function (this: RowFactoryLike, line, row, isCursorRow, cursorStyle, cursorInactiveStyle, cursorX,
    cursorBlink, cellWidth, widthCache, linkStart, linkEnd) {
    const widget = (l: LineLike) =>
      createRow.call(this, l, row, isCursorRow, cursorStyle, cursorInactiveStyle, cursorX, cursorBlink, cellWidth,
        widthCache, linkStart, linkEnd);
    const plain =
      !isCursorRow &&
      linkStart === -1 &&
      linkEnd === -1 &&
      this._selectionStart === undefined &&
      this._selectionEnd === undefined &&
      this._characterJoinerService._characterJoiners.length === 0 &&
      line._data instanceof Uint32Array;
    if (!plain) return widget(line);
    const n = line.getNoBgTrimmedLength();
    if (n < 2) return widget(line);
    decorated = false;
    this._decorationService._decorations.forEachByKey(row, mark);
    if (decorated) return widget(line);
    const text = plainRowText(line._data, n, (c) => widthCache.get(c, false, false), codes);
    if (text === null) return widget(line);
    first.line = line;
    let made: HTMLElement[];
    try {
      made = widget(first as unknown as LineLike);
    } finally {
      first.line = null;
    }
    const span = made.length === 1 ? made[0] : undefined;
    const node = span?.firstChild;
    if (!span || !node || node.nodeType !== 3 || node.nextSibling) return widget(line);
    (node as Text).data = text;
    return made;
  };
  Object.defineProperty(proto, PATCHED, { value: true });
}

interface WithRowFactory {
  _core?: { _renderService?: { _renderer?: { value?: { _rowFactory?: unknown } } } };
}

function factoryShaped(f: unknown): f is RowFactoryLike {
  const r = f as Partial<RowFactoryLike> | undefined;
  return (
    !!r &&
    typeof r.createRow === 'function' &&
    Array.isArray(r._characterJoinerService?._characterJoiners) &&
    typeof r._decorationService?._decorations?.forEachByKey === 'function'
  );
}

/** Applies the one-piece plain rows to the widget's DOM renderer when it has the shape this
 *  knows (call it once the widget is open); another renderer or version is left as it is.
 *  Returns whether it did. */
export function gatherPlainRows(term: unknown): boolean {
  const factory = (term as WithRowFactory)._core?._renderService?._renderer?.value?._rowFactory;
  if (!factoryShaped(factory)) return false;
  drawPlainRows(Object.getPrototypeOf(factory) as RowFactoryLike);
  return true;
}

// Rows changed in place. The widget's DOM renderer puts freshly made cells into a row on every
// draw, and the engine then lays the whole row out again and repaints it across the terminal's
// width. Without a GPU every repainted pixel is painted, copied to the window's process and
// drawn again there: a key in a full-screen program that recoloured a block of 9 rows by 30
// columns had 9 whole rows repainted, several milliseconds of the key's way to the screen.
// When a row's new cells match its old ones in number and element, the old elements take the
// new class, style and text instead: a changed colour repaints its own cells only, unchanged
// cells nothing. A cursor cell that changed is a new element, as before, so that its blinking
// starts over where it moved; one that did not stays as it is. A single new element in a row
// has the whole row laid out and repainted again, and the engine repaints the bounds of all
// that changed, so an unchanged cursor beside a recoloured block would widen the block's
// repaint to the terminal's width again.

const CURSOR_CLASS = 'xterm-cursor';

function isCursor(el: Element): boolean {
  return el.classList.contains(CURSOR_CLASS);
}

function sameAttributes(a: Element, b: Element): boolean {
  const want = b.attributes;
  if (a.attributes.length !== want.length) return false;
  for (let i = 0; i < want.length; i++) {
    const attr = want[i] as Attr;
    if (a.getAttribute(attr.name) !== attr.value) return false;
  }
  return true;
}

function copyAttributes(to: Element, from: Element): void {
  const wanted = from.attributes;
  for (let i = 0; i < wanted.length; i++) {
    const attr = wanted[i] as Attr;
    if (to.getAttribute(attr.name) !== attr.value) to.setAttribute(attr.name, attr.value);
  }
  if (to.attributes.length === wanted.length) return;
  for (const name of to.getAttributeNames()) {
    if (!from.hasAttribute(name)) to.removeAttribute(name);
  }
}

/** Brings the cells of `row` up to `made` (elements holding text only, as the row factory makes
 *  them) by changing the elements already there; false, with nothing changed, when the two
 *  differ in number or kind of element and the row must be replaced. */
export function updateCells(row: Element, made: ArrayLike<Node>): boolean {
  const old = row.childNodes;
  const n = made.length;
  if (n === 0 || old.length !== n) return false;
  for (let i = 0; i < n; i++) {
    const was = old[i] as Node;
    const now = made[i] as Node;
    if (was.nodeType !== 1 || now.nodeType !== 1 || was.nodeName !== now.nodeName) return false;
    if ((was as Element).childElementCount > 0 || (now as Element).childElementCount > 0) return false;
  }
  for (let i = 0; i < n; i++) {
    const was = old[i] as Element;
    const now = made[i] as Element;
    const text = now.textContent ?? '';
    if (isCursor(was) || isCursor(now)) {
      if (!sameAttributes(was, now) || was.textContent !== text) was.replaceWith(now);
      continue;
    }
    copyAttributes(was, now);
    if (was.textContent === text) continue;
    const node = was.firstChild;
    if (node !== null && node.nodeType === 3 && node.nextSibling === null) (node as Text).data = text;
    else was.textContent = text;
  }
  return true;
}

const IN_PLACE = Symbol('quorl.rowsInPlace');

type RowElement = HTMLElement & { [IN_PLACE]?: true };

/** Makes the renderer's replacing of this row's cells go through updateCells. */
export function keepCells(row: RowElement): void {
  if (row[IN_PLACE]) return;
  const replace = row.replaceChildren;
  row.replaceChildren = function (this: RowElement, ...nodes: (Node | string)[]) {
    if (nodes.some((node) => typeof node === 'string') || !updateCells(this, nodes as Node[])) replace.apply(this, nodes);
  };
  Object.defineProperty(row, IN_PLACE, { value: true });
}

interface WithRows {
  _core?: { _renderService?: { _renderer?: { value?: { _rowElements?: unknown; _rowContainer?: unknown } } } };
}

/** Applies the in-place rows to the widget's DOM renderer when it has the shape this knows (call
 *  it once the widget is open): its rows now, and the rows it adds when the grid grows. Another
 *  renderer or version is left as it is. Returns whether it did. */
export function gatherRowsInPlace(term: unknown): boolean {
  const renderer = (term as WithRows)._core?._renderService?._renderer?.value;
  const rows = renderer?._rowElements;
  const container = renderer?._rowContainer;
  if (!Array.isArray(rows) || !(container instanceof HTMLElement)) return false;
  if (!rows.every((row) => row instanceof HTMLElement && row.parentNode === container)) return false;
  for (const row of rows as HTMLElement[]) keepCells(row);
  const box = container as RowElement;
  if (box[IN_PLACE]) return true;
  Object.defineProperty(box, IN_PLACE, { value: true });
  const append = container.appendChild;
  container.appendChild = function <T extends Node>(this: HTMLElement, node: T): T {
    const added = append.call(this, node) as T;
    if (node instanceof HTMLElement) keepCells(node);
    return added;
  };
  return true;
}
