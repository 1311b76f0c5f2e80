import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RpcClient, type SocketLike, type ServerEvent } from './client';
import { RpcError } from './errors';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(readonly address: string) {}
  send(data: string) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
  // What the server side does:
  accept() {
    this.readyState = 1;
    this.onopen?.({});
  }
  fail() {
    this.readyState = 3;
    this.onclose?.({});
  }
  push(obj: unknown) {
    this.onmessage?.({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) });
  }
  frames() {
    return this.sent.map((s) => JSON.parse(s) as { id: number; method: string; params?: unknown });
  }
}

/** The channel's tests call names of their own, with any parameters. */
interface TestMethods {
  [name: string]: { params: unknown; result: unknown };
  'shell.open': { params: unknown; result: { sessionId: string } };
}

function setup() {
  const sockets: FakeSocket[] = [];
  const client = new RpcClient<TestMethods>((address) => {
    const s = new FakeSocket(address);
    sockets.push(s);
    return s;
  });
  const last = () => sockets[sockets.length - 1] as FakeSocket;
  return { client, sockets, last };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('frames and replies', () => {
  it('numbers calls from 1, leaves out absent params and keeps counting across sockets', async () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', 'tok en');
    expect(last().address).toBe('ws://h/rpc?token=tok%20en');
    last().accept();
    void client.call('auth.status').catch(() => {});
    void client.call('hosts.list', { q: 1 }).catch(() => {});
    expect(last().sent).toEqual([
      '{"id":1,"method":"auth.status"}',
      '{"id":2,"method":"hosts.list","params":{"q":1}}',
    ]);
    client.connect('ws://other/rpc', null);
    expect(last().address).toBe('ws://other/rpc');
    last().accept();
    void client.call('x').catch(() => {});
    expect(last().frames()[0]?.id).toBe(3);
  });

  it('matches replies by id in any order and carries the core error unchanged', async () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const a = client.call('a');
    const b = client.call('b');
    last().push({ error: { code: 'auth_failed', message: 'Хост отказал' }, id: 2, ok: false });
    last().push({ id: 1, ok: true, result: { n: 5 } });
    await expect(a).resolves.toEqual({ n: 5 });
    const err = await b.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RpcError);
    expect(err).toMatchObject({ name: 'RpcError', code: 'auth_failed', message: 'Хост отказал' });
  });

  it.each([
    ['not JSON', '{oops'],
    ['a reply to an id that is not pending', { id: 99, ok: true, result: 1 }],
    ['a bare array', [1, 'x']],
  ])('ignores %s', async (_label, frame) => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const p = client.call('a');
    last().push(frame);
    last().push({ id: 1, ok: true, result: 'fine' });
    await expect(p).resolves.toBe('fine');
  });

  it('treats a frame with an event key as an event even when it has an id', async () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const p = client.call('a');
    const seen: ServerEvent[] = [];
    client.on('shell.exit', (ev) => seen.push(ev));
    last().push({ event: 'shell.exit', id: 1, sessionId: 's' });
    expect(seen).toEqual([{ event: 'shell.exit', id: 1, sessionId: 's' }]);
    last().push({ id: 1, ok: true, result: 7 });
    await expect(p).resolves.toBe(7);
  });
});

describe('disconnected calls', () => {
  it('fails at once without an open socket', async () => {
    const { client } = setup();
    await expect(client.call('a')).rejects.toMatchObject({ code: 'disconnected', message: 'Нет соединения с ядром' });
    client.connect('ws://h/rpc', null); // still connecting
    await expect(client.call('a')).rejects.toMatchObject({ code: 'disconnected', message: 'Нет соединения с ядром' });
  });

  it.each([
    ['the socket closes', (c: RpcClient<TestMethods>, s: FakeSocket) => { void c; s.fail(); }],
    ['the page reconnects', (c: RpcClient<TestMethods>) => c.connect('ws://h/rpc', null)],
    ['the page disconnects', (c: RpcClient<TestMethods>) => c.disconnect()],
  ])('fails pending calls when %s and never delivers their late reply', async (_l, end) => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    const first = last();
    first.accept();
    const p = client.call('a');
    end(client, first);
    await expect(p).rejects.toMatchObject({ code: 'disconnected', message: 'Соединение с ядром потеряно' });
    first.push({ id: 1, ok: true, result: 'late' }); // detached or closed: nothing happens
  });

  it('reports idle after disconnect and closed after a loss', () => {
    const { client, last } = setup();
    const statuses: string[] = [];
    client.onStatus((s) => statuses.push(s));
    client.connect('ws://h/rpc', null);
    last().accept();
    last().fail();
    client.disconnect();
    expect(statuses).toEqual(['idle', 'connecting', 'open', 'closed', 'idle']);
  });
});

describe('reconnect backoff', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits 500, 1000, 2000, 4000, 8000, then 10000 ms, and starts over after an open', async () => {
    const { client, sockets, last } = setup();
    client.connect('ws://h/rpc', null);
    const waits: number[] = [];
    const attempt = () => {
      const before = sockets.length;
      last().fail();
      let waited = 0;
      while (sockets.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      waits.push(waited);
    };
    for (let i = 0; i < 7; i++) attempt();
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 10000, 10000]);
    last().accept();
    await vi.advanceTimersByTimeAsync(0);
    expect(client.status).toBe('open');
    waits.length = 0;
    attempt();
    attempt();
    expect(waits).toEqual([500, 1000]);
  });

  it('schedules no reconnect after the page closed the socket itself', () => {
    const { client, sockets, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    client.disconnect();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(client.status).toBe('idle');
  });
});

describe('keyed events', () => {
  const names = ['shell.data', 'shell.exit'];

  it('keeps events that come before the reply and delivers them in order once the id is known', async () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const got: unknown[] = [];
    const route = client.route(names, 'sessionId', (ev) => got.push(ev.data ?? ev.event));
    const opened = client.call('shell.open', { cols: 80, rows: 24 });
    last().push({ event: 'shell.data', sessionId: 'S1', data: 'one' });
    last().push({ event: 'shell.data', sessionId: 'OTHER', data: 'not mine' });
    last().push({ event: 'shell.data', sessionId: 'S1', data: 'two' });
    last().push({ id: 1, ok: true, result: { sessionId: 'S1' } });
    route.bind((await opened).sessionId);
    last().push({ event: 'shell.data', sessionId: 'S1', data: 'three' });
    last().push({ event: 'shell.exit', sessionId: 'S1' });
    expect(got).toEqual(['one', 'two', 'three', 'shell.exit']);
  });

  it('gives each of two overlapping opens only its own early events', () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ra = client.route(names, 'sessionId', (ev) => a.push(ev.data));
    const rb = client.route(names, 'sessionId', (ev) => b.push(ev.data));
    last().push({ event: 'shell.data', sessionId: 'B', data: 'b1' });
    last().push({ event: 'shell.data', sessionId: 'A', data: 'a1' });
    ra.bind('A');
    last().push({ event: 'shell.data', sessionId: 'B', data: 'b2' });
    rb.bind('B');
    expect(a).toEqual(['a1']);
    expect(b).toEqual(['b1', 'b2']);
  });

  it('drops early events once no route waits for them any more', () => {
    const { client, last } = setup();
    client.connect('ws://h/rpc', null);
    last().accept();
    const got: unknown[] = [];
    const failed = client.route(names, 'sessionId', () => {});
    last().push({ event: 'shell.data', sessionId: 'S', data: 'orphan' });
    failed.close();
    const later = client.route(names, 'sessionId', (ev) => got.push(ev.data));
    later.bind('S');
    expect(got).toEqual([]);
  });
});

describe('restoring a connection', () => {
  it('runs the restorer first on every open and holds other calls until it is done', async () => {
    const { client, last } = setup();
    const order: string[] = [];
    client.setRestorer(async (call) => {
      order.push('restore');
      await call('auth.resume', { token: 't' });
      await call('profiles.list');
    });
    client.connect('ws://h/rpc', null);
    const s = last();
    s.accept();
    expect(client.status).toBe('connecting');
    const user = client.call('hosts.list');
    expect(s.frames().map((f) => f.method)).toEqual(['auth.resume']);
    s.push({ id: 1, ok: true, result: {} });
    await flush();
    expect(s.frames().map((f) => f.method)).toEqual(['auth.resume', 'profiles.list']);
    s.push({ id: 2, ok: true, result: {} });
    await flush();
    expect(client.status).toBe('open');
    expect(s.frames().map((f) => [f.id, f.method])).toEqual([[1, 'auth.resume'], [2, 'profiles.list'], [3, 'hosts.list']]);
    s.push({ id: 3, ok: true, result: [] });
    await expect(user).resolves.toEqual([]);
    expect(order).toEqual(['restore']);
  });

  it('fails held calls when the socket closes during the restore', async () => {
    const { client, last } = setup();
    client.setRestorer(async (call) => {
      await call('auth.resume', { token: 't' });
    });
    client.connect('ws://h/rpc', null);
    last().accept();
    const held = client.call('hosts.list');
    last().fail();
    await expect(held).rejects.toMatchObject({ code: 'disconnected' });
    expect(client.status).toBe('closed');
  });
});
