import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { OutputPump, type Writable } from './output';

/** A widget that parses only when the test says so. */
class SlowWidget implements Writable {
  readonly pending: { data: string | Uint8Array; done?: () => void }[] = [];
  readonly parsed: string[] = [];
  write(data: string | Uint8Array, done?: () => void): void {
    this.pending.push({ data, done });
  }
  get inFlight(): number {
    return this.pending.reduce((n, p) => n + p.data.length, 0);
  }
  parseOne(): void {
    const p = this.pending.shift();
    if (!p) return;
    this.parsed.push(typeof p.data === 'string' ? p.data : new TextDecoder().decode(p.data));
    p.done?.();
  }
}

describe('output into the widget', () => {
  it('keeps what is handed over under the limit and loses nothing, in order', () => {
    const widget = new SlowWidget();
    const pump = new OutputPump(widget, 10);
    const parts = ['aaaa', new TextEncoder().encode('bbbbbb'), 'cccc', 'dd', new TextEncoder().encode('eeeeeeeeeeee'), 'f'];
    for (const p of parts) pump.write(p);
    expect(widget.inFlight).toBe(10);
    let peak = 0;
    while (widget.pending.length > 0) {
      peak = Math.max(peak, widget.inFlight);
      widget.parseOne();
    }
    // one piece may take it past the limit, never two
    expect(peak).toBeLessThan(10 + 12);
    expect(widget.parsed.join('')).toBe('aaaabbbbbbccccddeeeeeeeeeeeef');
  });

  it('drops what is still waiting once closed', () => {
    const widget = new SlowWidget();
    const pump = new OutputPump(widget, 4);
    pump.write('1234');
    pump.write('5678');
    pump.close();
    pump.write('9');
    while (widget.pending.length > 0) widget.parseOne();
    expect(widget.parsed).toEqual(['1234']);
  });

  it('gets a flood into the widget that writing all at once would partly throw away', async () => {
    const term = new Terminal({ cols: 80, rows: 24, scrollback: 100, allowProposedApi: true });
    const pump = new OutputPump(term);
    const chunk = new TextEncoder().encode(`${'x'.repeat(1023)}\n`.repeat(64));
    // 64 MiB: more than the widget keeps waiting before it discards
    for (let i = 0; i < 1024; i++) pump.write(chunk);
    pump.write('\r\nthe end');
    const lastLine = () => {
      const buf = term.buffer.active;
      return buf.getLine(buf.baseY + buf.cursorY)?.translateToString(true);
    };
    await new Promise<void>((resolve) => {
      const sub = term.onWriteParsed(() => {
        if (lastLine() === 'the end') {
          sub.dispose();
          resolve();
        }
      });
    });
  }, 60_000);
});
