// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { gatherPlainRows, plainRowText, type RowFactoryLike } from './plainRows';

interface Internals {
  _core: {
    _renderService: { _renderer: { value: { _rowFactory: RowFactoryLike; _widthCache: unknown } } };
    _bufferService: { buffer: { ydisp: number; lines: { get(i: number): unknown } } };
  };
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
