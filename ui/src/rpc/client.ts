import { CONNECTION_LOST, NOT_CONNECTED, RpcError } from './errors';
import { readOutputFrame } from './frames';
import type { AllMethods, CallOf, MethodMap, ParamsArgs } from './methods';
import { socketAddress } from './provider';

export type ChannelStatus = 'idle' | 'connecting' | 'open' | 'closed';

/** The part of the browser's WebSocket that the client uses; tests hand in a fake. */
export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export type SocketFactory = (address: string) => SocketLike;

/** A pushed event: a JSON object whose `event` key names it. */
export type ServerEvent = { event: string } & Record<string, unknown>;

export type EventCallback = (ev: ServerEvent) => void;

/** Sends calls straight onto the socket, bypassing the hold that keeps callers out while the
 *  connection is being restored. Only the restorer gets it. */
export type RawCall<M = AllMethods> = CallOf<M>;

/** Runs after every socket open, before the channel reports "open" and before any held call
 *  goes out: it gives the new connection on the core what the old one had (sign-in, profile). */
export type Restorer<M = AllMethods> = (call: RawCall<M>) => Promise<void>;

/** Routes keyed events (a terminal's output, a transfer's progress) to one owner by an id that
 *  the owner learns only from the reply of the call that started the work. */
export interface EventRoute {
  /** From now on deliver the route's events whose key equals `id`, first those that came early. */
  bind(id: string): void;
  /** Stop delivering; the owner is gone or its call failed. */
  close(): void;
}

const OPEN = 1;
const FIRST_DELAY = 500;
const MAX_DELAY = 10_000;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (err: RpcError) => void;
}

interface Held extends Pending {
  method: string;
  params: unknown;
  hasParams: boolean;
}

interface RouteState {
  names: ReadonlySet<string>;
  key: string;
  id: string | null;
  callback: EventCallback;
  closed: boolean;
}

function defaultFactory(address: string): SocketLike {
  return new WebSocket(address) as unknown as SocketLike;
}

function report(err: unknown): void {
  // A faulty subscriber must not keep the others, or the client, from their frames.
  console.error(err);
}

/** The page's channel to the core. `call` is typed by the method table M (rpc/methods.ts for
 *  the page); the channel's own tests give a table of their own. */
export class RpcClient<M extends MethodMap<M> = AllMethods> {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<EventCallback>>();
  private readonly statusListeners = new Set<(s: ChannelStatus) => void>();
  private url = '';
  private token: string | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectDelay = FIRST_DELAY;
  private closedByUs = false;
  private statusValue: ChannelStatus = 'idle';
  private restorer: Restorer<M> | null = null;
  private restoring = false;
  private held: Held[] = [];
  private readonly routes = new Set<RouteState>();
  private early: ServerEvent[] = [];
  private readonly createSocket: SocketFactory;

  constructor(createSocket: SocketFactory = defaultFactory) {
    this.createSocket = createSocket;
  }

  get status(): ChannelStatus {
    return this.statusValue;
  }

  get address(): string {
    return this.url;
  }

  /** The wait before the next reconnect attempt, in milliseconds. */
  get nextReconnectDelay(): number {
    return this.reconnectDelay;
  }

  setRestorer(restorer: Restorer<M> | null): void {
    this.restorer = restorer;
  }

  connect(url: string, token: string | null): void {
    this.drop();
    this.url = url;
    this.token = token;
    this.closedByUs = false;
    this.open();
  }

  disconnect(): void {
    this.closedByUs = true;
    this.drop();
    this.setStatus('idle');
  }

  /** Calls a method; the reply's result, or an RpcError. Calls made while the connection is
   *  being restored wait for it and then go out in the order they were made. */
  call<K extends keyof M & string>(method: K, ...args: ParamsArgs<M[K]['params']>): Promise<M[K]['result']> {
    const params: unknown = args[0];
    const hasParams = params !== undefined;
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) {
      return Promise.reject(new RpcError('disconnected', NOT_CONNECTED));
    }
    if (this.restoring) {
      return new Promise<M[K]['result']>((resolve, reject) => {
        this.held.push({ method, params, hasParams, resolve: resolve as (v: unknown) => void, reject });
      });
    }
    return this.send(socket, method, params, hasParams);
  }

  on(name: string, callback: EventCallback): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(callback);
    return () => {
      this.listeners.get(name)?.delete(callback);
    };
  }

  onStatus(callback: (s: ChannelStatus) => void): () => void {
    this.statusListeners.add(callback);
    callback(this.statusValue);
    return () => {
      this.statusListeners.delete(callback);
    };
  }

  /** Opens a route for the events `names` keyed by `key` (such as "sessionId"). Open it before
   *  the call that introduces the id: events that the core sends before that call's reply are
   *  kept while the route is unbound and handed over by `bind`. */
  route(names: readonly string[], key: string, callback: EventCallback): EventRoute {
    const state: RouteState = { names: new Set(names), key, id: null, callback, closed: false };
    this.routes.add(state);
    return {
      bind: (id: string) => {
        if (state.closed || state.id !== null) return;
        state.id = id;
        const mine: ServerEvent[] = [];
        this.early = this.early.filter((ev) => {
          if (state.names.has(ev.event) && ev[state.key] === id) {
            mine.push(ev);
            return false;
          }
          return true;
        });
        for (const ev of mine) {
          if (state.closed) break;
          try {
            state.callback(ev);
          } catch (err) {
            report(err);
          }
        }
        this.trimEarly();
      },
      close: () => {
        if (state.closed) return;
        state.closed = true;
        this.routes.delete(state);
        this.trimEarly();
      },
    };
  }

  private send(socket: SocketLike, method: string, params: unknown, hasParams: boolean): Promise<unknown> {
    const id = this.nextId++;
    const frame = hasParams ? JSON.stringify({ id, method, params }) : JSON.stringify({ id, method });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        socket.send(frame);
      } catch {
        this.pending.delete(id);
        reject(new RpcError('disconnected', CONNECTION_LOST));
      }
    });
  }

  private setStatus(status: ChannelStatus): void {
    if (this.statusValue === status) return;
    this.statusValue = status;
    for (const cb of [...this.statusListeners]) {
      try {
        cb(status);
      } catch (err) {
        report(err);
      }
    }
  }

  private open(): void {
    this.setStatus('connecting');
    const address = socketAddress(this.url, this.token);
    let socket: SocketLike;
    try {
      socket = this.createSocket(address);
    } catch {
      this.setStatus('closed');
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.reconnectDelay = FIRST_DELAY;
      void this.restore(socket);
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      try {
        socket.close();
      } catch {
        /* already closing */
      }
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failAll();
      if (this.closedByUs) {
        this.setStatus('idle');
      } else {
        this.setStatus('closed');
        this.scheduleReconnect();
      }
    };
    socket.onmessage = (ev) => {
      if (this.socket !== socket) return;
      this.receive(ev.data);
    };
  }

  private async restore(socket: SocketLike): Promise<void> {
    const restorer = this.restorer;
    if (restorer) {
      this.restoring = true;
      const raw = ((method: string, params?: unknown) => {
        if (this.socket !== socket || socket.readyState !== OPEN) {
          return Promise.reject(new RpcError('disconnected', CONNECTION_LOST));
        }
        return this.send(socket, method, params, params !== undefined);
      }) as RawCall<M>;
      try {
        await restorer(raw);
      } catch (err) {
        if (!(err instanceof RpcError)) report(err);
      }
      if (this.socket !== socket) return; // closed meanwhile: the close already failed the held calls
      this.restoring = false;
    }
    this.setStatus('open');
    const held = this.held;
    this.held = [];
    for (const h of held) {
      this.send(socket, h.method, h.params, h.hasParams).then(h.resolve, h.reject);
    }
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') return;
    const output = readOutputFrame(data);
    if (output) {
      this.dispatchEvent(output);
      return;
    }
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    const obj = msg as Record<string, unknown>;
    if ('event' in obj) {
      if (typeof obj.event === 'string') this.dispatchEvent(obj as ServerEvent);
      return;
    }
    if (typeof obj.id !== 'number') return;
    const waiting = this.pending.get(obj.id);
    if (!waiting) return;
    this.pending.delete(obj.id);
    if (obj.ok === true) {
      waiting.resolve(obj.result);
    } else {
      const e = (obj.error ?? {}) as { code?: unknown; message?: unknown };
      waiting.reject(
        new RpcError(typeof e.code === 'string' ? e.code : 'error', typeof e.message === 'string' ? e.message : ''),
      );
    }
  }

  private dispatchEvent(ev: ServerEvent): void {
    const set = this.listeners.get(ev.event);
    if (set) {
      for (const cb of [...set]) {
        try {
          cb(ev);
        } catch (err) {
          report(err);
        }
      }
    }
    let claimed = false;
    let awaited = false;
    for (const r of [...this.routes]) {
      if (!r.names.has(ev.event)) continue;
      if (r.id === null) {
        awaited = true;
      } else if (ev[r.key] === r.id) {
        claimed = true;
        try {
          r.callback(ev);
        } catch (err) {
          report(err);
        }
      }
    }
    // An event nobody owns yet may belong to a call whose reply is still on its way: keep it for
    // as long as some route of its name waits for its id.
    if (!claimed && awaited) this.early.push(ev);
  }

  /** Drops early events that no unbound route could still claim. */
  private trimEarly(): void {
    if (this.early.length === 0) return;
    const waiting = new Set<string>();
    for (const r of this.routes) if (r.id === null) for (const n of r.names) waiting.add(n);
    this.early = this.early.filter((ev) => waiting.has(ev.event));
  }

  private failAll(): void {
    const err = new RpcError('disconnected', CONNECTION_LOST);
    const pending = [...this.pending.values()];
    this.pending.clear();
    const held = this.held;
    this.held = [];
    this.restoring = false;
    // Ids name work of the connection that just ended; a new connection never sends them.
    this.early = [];
    for (const p of pending) p.reject(err);
    for (const h of held) h.reject(err);
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.reconnectDelay = Math.min(this.reconnectDelay * 2, MAX_DELAY);
      this.open();
    }, this.reconnectDelay);
  }

  private drop(): void {
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = null;
      socket.onclose = null;
      socket.onerror = null;
      socket.onmessage = null;
      try {
        socket.close();
      } catch {
        /* already closed */
      }
    }
    this.failAll();
  }
}
