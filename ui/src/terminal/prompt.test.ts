import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { commandFromLine } from './prompt';
import { cleanText, cursorRow, logicalLineStart, readLogicalLine, rowsText, tailText } from './bufferText';

describe('typed command from a screen line', () => {
  it.each<[string, string | null]>([
    ['user@web:~$ ls -la', 'ls -la'],
    ['root@web:/etc# echo a > b', 'echo a > b'],
    ['host% git status   ', 'git status'],
    ['PS C:\\> dir', 'dir'],
    ['>>>print(1)', '>>print(1)'],
    ['$\tuptime', 'uptime'],
    ['no prompt characters here', null],
    ['user@web:~$ ', null],
    ['cost$5 and more', null],
    [`$ ${'x'.repeat(400)}`, 'x'.repeat(400)],
    [`$ ${'x'.repeat(401)}`, null],
  ])('%j gives %j', (line, want) => {
    expect(commandFromLine(line)).toBe(want);
  });
});

function write(term: Terminal, data: string): Promise<void> {
  return new Promise((resolve) => term.write(data, resolve));
}

describe('reading the buffer back', () => {
  it('finds the whole logical line of a command the widget wrapped', async () => {
    const term = new Terminal({ cols: 20, rows: 6, allowProposedApi: true });
    const long = `echo ${'abcdefghij'.repeat(4)}`;
    await write(term, `first line\r\nuser@h:~$ ${long}`);
    const buf = term.buffer.active;
    const start = logicalLineStart(buf, cursorRow(buf));
    expect(start).toBe(1);
    expect(commandFromLine(readLogicalLine(buf, start))).toBe(long);
    // a row that is not wrapped is its own start
    expect(logicalLineStart(buf, 0)).toBe(0);
  });

  it('keeps blanks inside a wrapped line and trims only its end', async () => {
    const term = new Terminal({ cols: 10, rows: 4, allowProposedApi: true });
    await write(term, '$ a        b   ');
    const buf = term.buffer.active;
    expect(readLogicalLine(buf, 0)).toBe('$ a        b');
  });

  it('joins wrapped rows and starts other rows on new lines', async () => {
    const term = new Terminal({ cols: 8, rows: 10, allowProposedApi: true });
    await write(term, 'ab\r\n0123456789AB\r\n\r\n\r\n\r\nend  ');
    const buf = term.buffer.active;
    expect(rowsText(buf, 0, buf.length)).toMatch(/^ab\n0123456789AB\n\n\n\nend\n*$/);
    expect(cleanText(rowsText(buf, 0, buf.length))).toBe('ab\n0123456789AB\n\nend');
    expect(tailText(buf, buf.length - 6)).toBe('end');
  });

  it('cuts a long text to its end', () => {
    const text = `${'a'.repeat(5)}${'b'.repeat(20_000)}`;
    expect(cleanText(text)).toBe(`…\n${'b'.repeat(20_000)}`);
    expect(cleanText(`  ${'c'.repeat(20_000)}\n`)).toBe('c'.repeat(20_000));
  });
});
