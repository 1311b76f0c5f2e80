import type { SocketLike } from '../rpc/client';

type Handler = (params: unknown) => unknown;

/** A core on the far side of fake sockets: answers each request from a table of handlers
 *  (a thrown Error becomes an error reply) and records every frame it saw. */
export class FakeCore {
  readonly sockets: FakeCoreSocket[] = [];
  readonly seen: { method: string; params?: unknown; socket: number }[] = [];
  handlers: Record<string, Handler> = {};
  /** When false, new sockets stay connecting until `acceptAll()`. */
  autoAccept = true;

  factory = (address: string): SocketLike => {
    const s = new FakeCoreSocket(address, this, this.sockets.length);
    this.sockets.push(s);
    if (this.autoAccept) queueMicrotask(() => s.accept());
    return s;
  };

  get last(): FakeCoreSocket {
    return this.sockets[this.sockets.length - 1] as FakeCoreSocket;
  }

  methods(): string[] {
    return this.seen.map((f) => f.method);
  }

  answer(socket: FakeCoreSocket, text: string): void {
    const req = JSON.parse(text) as { id: number; method: string; params?: unknown };
    this.seen.push({ method: req.method, params: req.params, socket: socket.index });
    const h = this.handlers[req.method];
    queueMicrotask(() => {
      if (socket.readyState !== 1) return;
      if (!h) {
        socket.push({ error: { code: 'error', message: `неизвестный метод ${req.method}` }, id: req.id, ok: false });
        return;
      }
      try {
        socket.push({ id: req.id, ok: true, result: h(req.params) ?? null });
      } catch (err) {
        socket.push({ error: { code: 'error', message: (err as Error).message }, id: req.id, ok: false });
      }
    });
  }
}

export class FakeCoreSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(readonly address: string, private readonly core: FakeCore, readonly index: number) {}
  send(data: string): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.core.answer(this, data);
  }
  close(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    queueMicrotask(() => this.onclose?.({}));
  }
  accept(): void {
    if (this.readyState !== 0) return;
    this.readyState = 1;
    this.onopen?.({});
  }
  /** The server goes away. */
  drop(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  push(obj: unknown): void {
    this.onmessage?.({ data: JSON.stringify(obj) });
  }
}

export function memoryKeys(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    read: (k: string) => map.get(k) ?? null,
    write: (k: string, v: string) => void map.set(k, v),
    remove: (k: string) => void map.delete(k),
  };
}

/** Lets every queued microtask and promise continuation run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
