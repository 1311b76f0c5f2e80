import { describe, expect, it } from 'vitest';
import { RpcError } from '../rpc/errors';
import type { Call } from '../rpc/methods';
import { canMove, FileEndpoint, isBroken, isReady, type Tone } from './endpoint';

/** A fake core for one pane: answers by method, records the calls; `hold` keeps sftp.open
 *  waiting until released. */
function fakeCore(answers: Record<string, (p: Record<string, unknown>) => unknown>) {
  const calls: [string, unknown][] = [];
  const call = (async (method: string, params?: Record<string, unknown>) => {
    calls.push([method, params]);
    const answer = answers[method];
    if (!answer) return null;
    return answer(params ?? {});
  }) as unknown as Call;
  const journal: [Tone, string][] = [];
  const pane = (hostId: string | null) => new FileEndpoint({ call, log: (t, x) => journal.push([t, x]), hostName: (id) => (id === 'h1' ? 'web' : undefined) }, hostId);
  return { calls, journal, pane, names: () => calls.map((c) => c[0]) };
}

const listing = (path: string) => ({ path, entries: [{ name: 'b', kind: 'file', size: 1 }, { name: 'a', kind: 'dir', size: 0 }] });

describe('file pane model', () => {
  it('opens a host in its home, lists sorted, records the visit, and logs the steps', async () => {
    const core = fakeCore({
      'sftp.open': () => ({ sessionId: 's1', home: '/home/u' }),
      'sftp.list': (p) => listing(String(p.path)),
    });
    const pane = core.pane('h1');
    await pane.open('h1', null);
    expect(pane.state.entries.map((e) => e.name)).toEqual(['a', 'b']);
    expect(isReady(pane.state)).toBe(true);
    expect(pane.state.key).toBe('s1');
    expect(core.names()).toEqual(['sftp.open', 'sftp.list', 'places.visit', 'home.visit']);
    expect(core.journal).toEqual([['info', 'Открываю сеанс sftp…'], ['ok', 'Подключился, открываю /home/u'], ['info', '/home/u — 2 объекта']]);
  });

  it('after a refused login waits for the person: no dialling by itself, one-off login then reopens', async () => {
    let refuse = true;
    const core = fakeCore({
      'sftp.open': (p) => {
        if (refuse) throw new RpcError('auth_failed', 'сервер не принял пароль');
        return { sessionId: `s-${String(p.username)}`, home: '/root' };
      },
      'sftp.list': (p) => listing(String(p.path)),
    });
    const pane = core.pane('h1');
    await pane.open('h1', '/srv');
    expect(pane.state).toMatchObject({ authFailed: true, error: 'сервер не принял пароль' });
    pane.dismissAuth();
    expect(isBroken(pane.state)).toBe(true);
    pane.wake();
    await Promise.resolve();
    expect(core.names().filter((n) => n === 'sftp.open')).toHaveLength(1);
    refuse = false;
    await pane.submitAuth('root', 'pw');
    expect(core.calls.filter((c) => c[0] === 'sftp.open')[1]?.[1]).toEqual({ hostId: 'h1', username: 'root', password: 'pw' });
    expect(pane.state).toMatchObject({ sessionId: 's-root', path: '/srv', error: null, authFailed: false });
  });

  it('a lost connection leaves "Соединение прервано", and the tab coming back reopens in the same folder', async () => {
    let n = 0;
    const core = fakeCore({
      'sftp.open': () => ({ sessionId: `s${++n}`, home: '/home/u' }),
      'sftp.list': (p) => listing(String(p.path)),
    });
    const pane = core.pane('h1');
    await pane.open('h1', null);
    await pane.navigate('/var/log');
    pane.lost();
    expect(pane.state).toMatchObject({ error: 'Соединение прервано', sessionId: null });
    expect(isBroken(pane.state)).toBe(true);
    pane.wake();
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.state).toMatchObject({ sessionId: 's2', path: '/var/log', error: null });
  });

  it('drops a late open: the pane closed meanwhile closes the new session', async () => {
    let release: (v: unknown) => void = () => {};
    const core = fakeCore({ 'sftp.open': () => new Promise((r) => (release = r)) });
    const pane = core.pane('h1');
    const opening = pane.open('h1', null);
    pane.dispose();
    release({ sessionId: 'late', home: '/' });
    await opening;
    expect(core.calls.at(-1)).toEqual(['sftp.close', { sessionId: 'late' }]);
    expect(pane.state.sessionId).toBe(null);
  });

  it('a failed new folder shows the error instead of the listing until a listing succeeds', async () => {
    const core = fakeCore({
      'local.home': () => ({ path: '/home/me' }),
      'local.list': (p) => listing(String(p.path)),
      'local.mkdir': () => {
        throw new RpcError('error', 'уже есть');
      },
    });
    const pane = core.pane(null);
    await pane.open(null, null);
    expect(await pane.mkdir('a')).toBe(false);
    expect(core.calls.at(-1)).toEqual(['local.mkdir', { path: '/home/me/a' }]);
    expect(pane.state.error).toBe('уже есть');
    expect(isReady(pane.state)).toBe(false);
    await pane.refresh();
    expect(pane.state.error).toBe(null);
  });
});

describe('two panes on one folder', () => {
  it.each([
    ['the same folder of this computer', null, '/tmp', null, '/tmp', true],
    ['the same folder of one host', 'h1', '/srv', 'h1', '/srv', true],
    ['another folder', null, '/tmp', null, '/var', false],
    ['the same path on another host', null, '/srv', 'h1', '/srv', false],
  ])('a folder made in one pane shows in the other on %s', async (_l, hostA, pathA, hostB, pathB, relisted) => {
    const folders = new Map<string, string[]>([['/tmp', []], ['/srv', []], ['/var', []]]);
    const call = (async (method: string, p: { path?: string } = {}) => {
      const path = p.path ?? '';
      const cut = path.lastIndexOf('/');
      if (method === 'local.mkdir' || method === 'sftp.mkdir') folders.get(path.slice(0, cut))?.push(path.slice(cut + 1));
      if (method === 'local.list' || method === 'sftp.list') return { path, entries: (folders.get(path) ?? []).map((name) => ({ name, kind: 'dir', size: 0 })) };
      if (method === 'sftp.open') return { sessionId: 's', home: '/' };
      if (method === 'local.home') return { path: '/' };
      return null;
    }) as unknown as Call;
    const panes = new Map<number, FileEndpoint>();
    const make = (i: number, host: string | null) =>
      new FileEndpoint({ call, log: () => {}, hostName: () => 'web', changed: (h, f) => panes.get(1 - i)?.relistIfShowing(h, f) }, host);
    const a = make(0, hostA);
    const b = make(1, hostB);
    panes.set(0, a).set(1, b);
    await a.open(hostA, pathA);
    await b.open(hostB, pathB);
    expect(await a.mkdir('new')).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(a.state.entries.map((e) => e.name)).toEqual(['new']);
    expect(b.state.entries.map((e) => e.name)).toEqual(relisted ? ['new'] : []);
  });

  it('a listing read before the change does not hide it: the newer listing wins', async () => {
    const folder: string[] = [];
    // Once set, the next listing of the still empty folder is held back until `hold` is called.
    let held = false;
    let hold: ((v: unknown) => void) | null = null;
    const call = (async (method: string, p: { path?: string } = {}) => {
      if (method === 'local.home') return { path: '/tmp' };
      if (method === 'local.mkdir') folder.push(String(p.path).slice('/tmp/'.length));
      if (method === 'local.list') {
        const answer = { path: '/tmp', entries: folder.map((name) => ({ name, kind: 'dir', size: 0 })) };
        if (held && hold === null && folder.length === 0) return new Promise((r) => (hold = () => r(answer)));
        return answer;
      }
      return null;
    }) as unknown as Call;
    let b: FileEndpoint | null = null;
    const a = new FileEndpoint({ call, log: () => {}, hostName: () => undefined, changed: (h, f) => b?.relistIfShowing(h, f) }, null);
    b = new FileEndpoint({ call, log: () => {}, hostName: () => undefined }, null);
    await a.open(null, null);
    await b.open(null, null);
    held = true;
    const early = b.refresh();
    expect(b.state.loading).toBe(true);
    await a.mkdir('new');
    await new Promise((r) => setTimeout(r, 0));
    hold!(null);
    await early;
    expect(b.state.entries.map((e) => e.name)).toEqual(['new']);
  });
});

describe('a folder that cannot be read', () => {
  // The user's home and a saved home; /root refuses its listing.
  function refusing() {
    return fakeCore({
      'sftp.open': () => ({ sessionId: 's1', home: '/home/u' }),
      'sftp.list': (p) => {
        if (p.path === '/root') throw new RpcError('error', 'нет доступа: /root');
        return listing(String(p.path));
      },
    });
  }

  it('leaves the way up and home open while the session stays', async () => {
    const core = refusing();
    const pane = core.pane('h1');
    await pane.open('h1', '/root');
    expect(pane.state.error).toBe('нет доступа: /root');
    expect([isReady(pane.state), canMove(pane.state)]).toEqual([false, true]);
    await pane.goUp();
    expect(pane.state).toMatchObject({ path: '/', listed: '/', error: null });
    pane.lost();
    expect(canMove(pane.state)).toBe(false);
  });

  it.each([
    ['the saved home', '/srv', '/srv'],
    ['where the pane opened, when the saved home is the folder refused', '/root', '/home/u'],
    ['where the pane opened, with no saved home', null, '/home/u'],
  ])('"Домой" goes to %s', async (_l, saved, to) => {
    const core = refusing();
    const pane = core.pane('h1');
    await pane.open('h1', '/root');
    await pane.goHome(saved);
    expect(pane.state).toMatchObject({ path: to, listed: to, error: null });
  });
});

