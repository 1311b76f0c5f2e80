// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { gatherLineReuse } from './lineReuse';

interface Tables {
  _combined: object;
  _extendedAttrs: object;
}

const lineAt = (term: Terminal, i: number) =>
  (term as unknown as { _core: { _bufferService: { buffer: { lines: { get(i: number): Tables } } } } })._core
    ._bufferService.buffer.lines.get(i);

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

describe('a full scrollback reuses its lines without new tables', () => {
  it('keeps the empty tables of plain lines and still carries combined characters and underline styles', async () => {
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 6, allowProposedApi: true });
    expect(gatherLineReuse(term)).toBe(true);
    // Fill the buffer (10 lines) so that every further line recycles the oldest one.
    await write(term, 'fill\r\n'.repeat(12));
    const tables = new Set(Array.from({ length: 10 }, (_, i) => lineAt(term, i)._combined));
    await write(term, 'plain\r\n'.repeat(10));
    for (let i = 0; i < 10; i++) expect(tables.has(lineAt(term, i)._combined)).toBe(true);
    // A line with a combined character and a curly underline, then plain lines over its old
    // place in the ring: each shows what was written to it, nothing of what was there before.
    await write(term, 'e\u0301 \x1b[4:3mwavy\x1b[0m\r\n');
    await write(term, '\x1b[4:3mwavy\x1b[0m\r\n');
    await write(term, 'after\r\n'.repeat(9));
    await write(term, 'e\u0301 again\r\n');
    const text = (i: number) => term.buffer.active.getLine(i)?.translateToString(true);
    const rows = Array.from({ length: term.buffer.active.length }, (_, i) => text(i));
    expect(rows.filter((r) => r === 'after')).toHaveLength(8);
    expect(rows).toContain('e\u0301 again');
    const line = term.buffer.active.getLine(rows.indexOf('e\u0301 again'));
    expect(line?.getCell(0)?.getChars()).toBe('e\u0301');
    for (let i = 0; i < rows.length; i++) {
      const cells = Array.from({ length: 20 }, (_, x) => term.buffer.active.getLine(i)?.getCell(x));
      expect(cells.filter((c) => c?.isUnderline()).length).toBe(0);
      if (rows[i] !== 'e\u0301 again') expect(cells.filter((c) => (c?.getChars().length ?? 0) > 1).length).toBe(0);
    }
    term.dispose();
  });

  it('leaves something of another shape alone', () => {
    expect(gatherLineReuse({})).toBe(false);
    expect(gatherLineReuse({ _core: { _bufferService: { buffer: { lines: { get: () => ({}) } } } } })).toBe(false);
  });
});
