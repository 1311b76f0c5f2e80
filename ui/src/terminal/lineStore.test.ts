// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { gatherLineStore, LINES_PER_BLOCK, LineStore } from './lineStore';

interface Cells {
  _data: Uint32Array;
}

const lineAt = (term: Terminal, i: number) =>
  (term as unknown as { _core: { _bufferService: { buffer: { lines: { get(i: number): Cells } } } } })._core
    ._bufferService.buffer.lines.get(i);

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

const rowsText = (term: Terminal) =>
  Array.from({ length: term.buffer.active.length }, (_, i) => term.buffer.active.getLine(i)?.translateToString(true));

const numbered = (from: number, n: number) => Array.from({ length: n }, (_, i) => `line ${from + i}`);

describe('a terminal keeps the cells of its new lines in shared blocks', () => {
  it('stores a run of lines in one block, exactly sized, each with its own text', async () => {
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 500, allowProposedApi: true });
    expect(gatherLineStore(term)).toBe(true);
    await write(term, numbered(0, 300).join('\r\n'));
    const rows = rowsText(term);
    expect(rows).toEqual(numbered(0, 300));
    const blocks = new Set<ArrayBufferLike>();
    for (let i = 0; i < rows.length; i++) {
      const cells = lineAt(term, i)._data;
      expect(cells.length).toBe(20 * 3);
      blocks.add(cells.buffer);
    }
    // The first screen of lines is the widget's own; every later one is in a block.
    expect(blocks.size).toBeLessThanOrEqual(4 + Math.ceil(300 / LINES_PER_BLOCK));
    term.dispose();
  });

  it('keeps every line whole through a resize to more columns, fewer and back', async () => {
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 200, allowProposedApi: true });
    gatherLineStore(term);
    await write(term, numbered(0, 150).join('\r\n'));
    // Growing in place inside a block would put each line's new cells over the next line's.
    term.resize(32, 4);
    await write(term, '');
    expect(rowsText(term).filter((r) => r !== '')).toEqual(numbered(0, 150));
    for (let i = 0; i < 150; i++) expect(lineAt(term, i)._data.length).toBe(32 * 3);
    await write(term, '\r\n' + numbered(150, 100).join('\r\n'));
    term.resize(12, 4);
    term.resize(20, 4);
    await write(term, '');
    const rows = rowsText(term).filter((r) => r !== '');
    expect(rows.slice(-50)).toEqual(numbered(200, 50));
    term.dispose();
  });

  it('gives each terminal blocks of its own', async () => {
    const a = new Terminal({ cols: 20, rows: 4, scrollback: 300, allowProposedApi: true });
    const b = new Terminal({ cols: 20, rows: 4, scrollback: 300, allowProposedApi: true });
    gatherLineStore(a);
    gatherLineStore(b);
    for (let k = 0; k < 4; k++) {
      await write(a, numbered(k * 30, 30).join('\r\n') + '\r\n');
      await write(b, numbered(1000 + k * 30, 30).join('\r\n') + '\r\n');
    }
    const blocksOf = (t: Terminal) => new Set(Array.from({ length: 100 }, (_, i) => lineAt(t, 10 + i)._data.buffer));
    const shared = [...blocksOf(a)].filter((block) => blocksOf(b).has(block));
    expect(shared).toEqual([]);
    expect(rowsText(b).slice(0, 120)).toEqual(numbered(1000, 120));
    a.dispose();
    b.dispose();
  });

  it('copies lines of another width into a block of its own once the current one is full', () => {
    const store = new LineStore();
    const wide = store.copy(new Uint32Array(90).fill(7));
    const narrow = store.copy(new Uint32Array(30).fill(9));
    expect(narrow.buffer).toBe(wide.buffer);
    expect(Array.from(wide).every((v) => v === 7)).toBe(true);
    expect(Array.from(narrow).every((v) => v === 9)).toBe(true);
    for (let i = 0; i < 3 * LINES_PER_BLOCK; i++) store.copy(new Uint32Array(30));
    const later = store.copy(new Uint32Array(90));
    expect(later.buffer).not.toBe(wide.buffer);
    expect(store.copy(new Uint32Array(0)).length).toBe(0);
  });

  it('leaves something of another shape alone', () => {
    expect(gatherLineStore({})).toBe(false);
    expect(gatherLineStore({ _core: { _bufferService: { scroll: () => {}, buffer: { lines: { get: () => ({}) } } } } })).toBe(
      false,
    );
  });
});
