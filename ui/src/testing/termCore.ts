import type { Terminal } from '@xterm/headless';
import type { Timers } from '../terminal/session';
import { base64ToText } from '../lib/base64';
import { rowsText } from '../terminal/bufferText';
import { FakeCore, settle, type FakeCoreSocket } from './fakeCore';

/** A core whose handlers may refuse with a code of their own. */
export class CoreRefusal extends Error {
  constructor(readonly code: string, message: string) {
    super(message);
  }
}

export class TermCore extends FakeCore {
  /** Replies held back until released, by method. */
  held: Record<string, ((reply: () => void) => void) | undefined> = {};

  override answer(socket: FakeCoreSocket, text: string): void {
    const req = JSON.parse(text) as { id: number; method: string; params?: unknown };
    this.seen.push({ method: req.method, params: req.params, socket: socket.index });
    const reply = () => {
      if (socket.readyState !== 1) return;
      const h = this.handlers[req.method];
      try {
        socket.push({ id: req.id, ok: true, result: h ? (h(req.params) ?? null) : null });
      } catch (err) {
        const code = err instanceof CoreRefusal ? err.code : 'error';
        socket.push({ error: { code, message: (err as Error).message }, id: req.id, ok: false });
      }
    };
    const hold = this.held[req.method];
    if (hold) hold(reply);
    else queueMicrotask(reply);
  }

  event(ev: Record<string, unknown>): void {
    this.last.push(ev);
  }

  params(method: string): Record<string, unknown>[] {
    return this.seen.filter((f) => f.method === method).map((f) => f.params as Record<string, unknown>);
  }

  /** What the shell received, decoded. */
  input(): string[] {
    return this.params('shell.input').map((p) => base64ToText(p.data as string));
  }
}

/** A clock the test moves by hand. */
export class ManualClock implements Timers {
  private now = 0;
  private next = 1;
  private readonly due = new Map<number, { at: number; run: () => void }>();
  set(run: () => void, ms: number): unknown {
    const id = this.next++;
    this.due.set(id, { at: this.now + ms, run });
    return id;
  }
  clear(handle: unknown): void {
    this.due.delete(handle as number);
  }
  /** Moves on by ms, running what falls due in order; callbacks may set new timers. */
  async advance(ms: number): Promise<void> {
    const end = this.now + ms;
    for (;;) {
      let first: [number, { at: number; run: () => void }] | null = null;
      for (const e of this.due) if (e[1].at <= end && (!first || e[1].at < first[1].at)) first = e;
      if (!first) break;
      this.due.delete(first[0]);
      this.now = first[1].at;
      first[1].run();
      await settle();
    }
    this.now = end;
    await settle();
  }
}

export function write(term: Terminal, data: string | Uint8Array): Promise<void> {
  return new Promise((resolve) => term.write(data, resolve));
}

export function screen(term: Terminal): string {
  const buf = term.buffer.active;
  return rowsText(buf, 0, buf.length);
}
