// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { gatherPlainRows, gatherRowsInPlace, plainRowText, updateCells, type RowFactoryLike } from './plainRows';

interface Internals {
  _core: {
    _renderService: { _renderer: { value: { _rowFactory: RowFactoryLike; _widthCache: unknown } } };
    _bufferService: { buffer: { ydisp: number; lines: { get(i: number): unknown } } };
  };
}

interface RowInternals {
  _core: { _renderService: { _renderer: { value: { _rowElements: HTMLElement[]; renderRows(start: number, end: number): void } } } };
}

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

let host: HTMLElement | null = null;
afterEach(() => {
  host?.remove();
  host = null;
});

function openTerm(): Terminal {
  // jsdom lacks what the widget asks of a window while opening; an inert stand-in does.
  window.matchMedia ??= ((query: string) =>
    ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);
  host = document.createElement('div');
  document.body.append(host);
  const term = new Terminal({ cols: 30, rows: 14, allowProposedApi: true });
  term.open(host);
  return term;
}

/** Each screen row as the row factory makes it, by the widget's own code or by the patched one. */
function rows(term: Terminal, create: RowFactoryLike['createRow']): string[] {
  const core = (term as unknown as Internals)._core;
  const renderer = core._renderService._renderer.value;
  const buffer = core._bufferService.buffer;
  const cursorRow = buffer.ydisp + term.buffer.active.cursorY;
  const out: string[] = [];
  for (let y = 0; y < term.rows; y++) {
    const row = buffer.ydisp + y;
    const made = create.call(renderer._rowFactory, buffer.lines.get(row) as never, row, row === cursorRow, 'block',
      'outline', term.buffer.active.cursorX, false, 9, renderer._widthCache as never, -1, -1);
    const wrap = document.createElement('div');
    wrap.replaceChildren(...made);
    out.push(wrap.innerHTML);
  }
  return out;
}

// Rows of every kind the widget draws: plain ones, one colour or style all along, colours and
// styles changing along the row, wide and combined characters, trailing background, blanks.
const SCREEN = [
  '000000000001 the quick brown fox',
  'plain ascii with  two  spaces',
  '\x1b[31mall red text on this row\x1b[0m',
  '\x1b[1mall bold\x1b[0m',
  '\x1b[3mall italic\x1b[0m',
  '\x1b[7minverse row\x1b[0m',
  '\x1b[4munderlined words\x1b[0m and plain',
  'mixed \x1b[32mgreen\x1b[0m and plain',
  'wide 中文 chars',
  'combined e\u0301 char',
  '\x1b[44mblue background\x1b[K\x1b[0m',
  'кириллица в строке',
  '',
].join('\r\n');

describe('plain rows drawn in one piece', () => {
  it('makes the same elements as the widget for every kind of row', async () => {
    const term = openTerm();
    const factory = (term as unknown as Internals)._core._renderService._renderer.value._rowFactory;
    const proto = Object.getPrototypeOf(factory) as RowFactoryLike;
    const widgetOwn = proto.createRow;
    await write(term, SCREEN);
    const before = rows(term, widgetOwn);
    expect(gatherPlainRows(term)).toBe(true);
    expect(proto.createRow).not.toBe(widgetOwn);
    expect(rows(term, proto.createRow)).toEqual(before);
    // With a selection on the screen every row goes through the widget's own code.
    term.select(2, 0, 40);
    expect(rows(term, proto.createRow)).toEqual(rows(term, widgetOwn));
    term.clearSelection();
    term.dispose();
  });

  it('is applied once, and leaves something of another shape alone', () => {
    const term = openTerm();
    expect(gatherPlainRows(term)).toBe(true);
    const patched = Object.getPrototypeOf(
      (term as unknown as Internals)._core._renderService._renderer.value._rowFactory,
    ).createRow;
    expect(gatherPlainRows(term)).toBe(true);
    expect(Object.getPrototypeOf((term as unknown as Internals)._core._renderService._renderer.value._rowFactory).createRow).toBe(patched);
    expect(gatherPlainRows({})).toBe(false);
    expect(gatherPlainRows({ _core: { _renderService: { _renderer: { value: {} } } } })).toBe(false);
    term.dispose();
  });
});

describe('plainRowText', () => {
  const cell = (code: number, fg = 0, bg = 0, width = 1) => [code | (width << 22), fg, bg];
  const line = (...cells: number[][]) => new Uint32Array(cells.flat());
  const widths = (c: string) => (c === 'W' ? 12 : 9);

  it.each([
    ['one style all along', line(cell(104), cell(105), cell(0)), 'hi '],
    ['another colour in the row', line(cell(104), cell(105, 0x1000001)), null],
    ['another background', line(cell(104), cell(105, 0, 0x1000004)), null],
    ['a wide character', line(cell(0x4e2d, 0, 0, 2), cell(0, 0, 0, 0)), null],
    ['a combined character', line(cell(104), cell(0x200000)), null],
    ['a glyph of another width', line(cell(104), cell(87)), null],
    ['underline', line(cell(104, 0x10000000), cell(105, 0x10000000)), null],
    ['bold', line(cell(104, 0x8000000), cell(105, 0x8000000)), null],
    ['extended attributes', line(cell(104, 0, 0x10000000), cell(105, 0, 0x10000000)), null],
    ['a character beyond the basic plane', line(cell(0x1f600), cell(105)), null],
  ])('%s', (_name, data, text) => {
    expect(plainRowText(data, data.length / 3, widths, [])).toBe(text);
  });
});

describe('rows changed in place', () => {
  const span = (cls: string, text: string, style?: string) => {
    const el = document.createElement('span');
    el.className = cls;
    if (style) el.setAttribute('style', style);
    el.textContent = text;
    return el;
  };
  const rowOf = (...cells: HTMLElement[]) => {
    const row = document.createElement('div');
    row.append(...cells);
    return row;
  };

  it('keeps the elements and takes the new class, style and text', () => {
    const a = span('xterm-bg-2', '   ', 'letter-spacing: 1px;');
    const b = span('', 'ls');
    const row = rowOf(a, b);
    expect(updateCells(row, [span('xterm-bg-4', '   '), span('xterm-fg-1', 'ls -l')])).toBe(true);
    expect([...row.children]).toEqual([a, b]);
    expect(row.innerHTML).toBe('<span class="xterm-bg-4">   </span><span class="xterm-fg-1">ls -l</span>');
  });

  it.each([
    ['more cells', [span('', 'a'), span('', 'b'), span('', 'c')]],
    ['fewer cells', [span('', 'a')]],
    ['no cells (a cleared row)', []],
    ['another element', [span('', 'a'), document.createElement('div')]],
    ['an element inside a cell', [span('', 'a'), rowOf(span('', 'b'))]],
    ['a text node', [span('', 'a'), document.createTextNode('b')]],
  ])('leaves the row alone for %s', (_name, made) => {
    const row = rowOf(span('x', 'a'), span('y', 'b'));
    const before = row.innerHTML;
    const kids = [...row.childNodes];
    expect(updateCells(row, made)).toBe(false);
    expect(row.innerHTML).toBe(before);
    expect([...row.childNodes]).toEqual(kids);
  });

  it('draws a cursor that changed anew and keeps one that did not', () => {
    const text = span('', '$ l');
    const cursor = span('xterm-cursor xterm-cursor-blink xterm-cursor-block', ' ');
    const row = rowOf(text, cursor);
    expect(updateCells(row, [span('', '$ l'), span('xterm-cursor xterm-cursor-blink xterm-cursor-block', ' ')])).toBe(true);
    expect(row.children[1]).toBe(cursor);
    const moved = span('xterm-cursor xterm-cursor-blink xterm-cursor-block', 's');
    expect(updateCells(row, [span('', '$ l'), moved])).toBe(true);
    expect(row.children[0]).toBe(text);
    expect(row.children[1]).toBe(moved);
    // The old cursor cell, now plain text, is a new element too.
    const plain = span('', ' ');
    expect(updateCells(row, [span('', '$ l'), plain])).toBe(true);
    expect(row.children[1]).toBe(plain);
  });

  it('draws what the widget draws, with the row elements kept', async () => {
    const term = openTerm();
    const renderer = (term as unknown as RowInternals)._core._renderService._renderer.value;
    expect(gatherRowsInPlace(term)).toBe(true);
    const draw = () => renderer.renderRows(0, term.rows - 1);
    const screen = () => renderer._rowElements.map((row) => row.innerHTML);
    // The cursor stays on the last row, away from the rows that change.
    const GREEN = '\x1b[5;1H\x1b[2K\x1b[42mblock\x1b[0m\x1b[14;1H';
    const CHANGES = '\x1b[5;1H\x1b[2K\x1b[44mblock\x1b[0m\x1b[1;1H000000000002\x1b[14;1H';
    await write(term, SCREEN + GREEN);
    draw();
    const kept = renderer._rowElements.map((row) => [...row.children]);
    // A block recoloured, as a full-screen program does on a key, and text changed in place.
    await write(term, CHANGES);
    draw();
    expect(renderer._rowElements[4]?.children[0]).toBe(kept[4]?.[0]);
    expect(renderer._rowElements[4]?.children[0]?.className).toContain('xterm-bg-4');
    expect(renderer._rowElements[0]?.children[0]).toBe(kept[0]?.[0]);

    const fresh = openTerm();
    const own = (fresh as unknown as RowInternals)._core._renderService._renderer.value;
    await write(fresh, SCREEN + GREEN + CHANGES);
    own.renderRows(0, fresh.rows - 1);
    expect(screen()).toEqual(own._rowElements.map((row) => row.innerHTML));

    // Rows the grid gains later change in place too.
    term.resize(30, 16);
    await write(term, '\x1b[16;1H\x1b[42mgreen\x1b[0m');
    draw();
    const last = renderer._rowElements[15]?.children[0];
    await write(term, '\x1b[16;1H\x1b[41mred  \x1b[0m');
    draw();
    expect(renderer._rowElements[15]?.children[0]).toBe(last);
    expect(last?.className).toContain('xterm-bg-1');
    fresh.dispose();
    term.dispose();
  });

  it('leaves something of another shape alone', () => {
    expect(gatherRowsInPlace({})).toBe(false);
    expect(gatherRowsInPlace({ _core: { _renderService: { _renderer: { value: { _rowElements: [] } } } } })).toBe(false);
  });
});
