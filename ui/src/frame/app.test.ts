// The page's start-up, sign-in, reconnection and tabs over the app store with the areas of
// profiles, hosts and snippets joined as the page joins them (areas.ts): it takes the stores of
// several features, so it sits with the frame, which puts them together.
import { describe, expect, it, vi } from 'vitest';
import { RpcClient } from '../rpc/client';
import { FakeCore, memoryKeys, settle } from '../testing/fakeCore';
import { createApp } from '../store/app';
import { createHostsArea } from '../hosts/store';
import { createProfilesArea } from '../profiles/store';
import { createSnippetsArea } from '../snippets/store';
import type { PageSite } from '../rpc/provider';
import type { SectionId, View } from '../store/types';

const localSite: PageSite = { desktop: true, local: { port: 4100, token: 'core-token' }, protocol: 'quorl:', host: 'app' };
const remoteSite: PageSite = { desktop: false, local: undefined, protocol: 'https:', host: 'srv.example:8443' };
const REMOTE_KEY = 'quorl.token.wss://srv.example:8443/rpc';

const user = { id: 'u1', username: 'anna' };

function makeCore() {
  const core = new FakeCore();
  core.handlers = {
    'auth.status': () => ({ initialized: true, user: null }),
    'profiles.list': () => ({ current: 'p2', profiles: [{ id: 'p2', title: 'Работа', kind: 'server', hosts: 1 }] }),
    'hosts.list': () => [{ id: 'h1', name: 'web', hostname: 'w', port: 22, username: 'root', protocol: 'sftp', authKind: 'agent', tags: [] }],
    'groups.list': () => [],
    'snippets.list': () => [],
    'local.available': () => ({ available: true, os: 'linux' }),
    'shell.close': () => null,
  };
  return core;
}

function makeApp(site: PageSite, keys = memoryKeys()) {
  const core = makeCore();
  const rpc = new RpcClient(core.factory);
  const app = createApp({ rpc, site: () => site, keys, openTimeoutMs: 1000 });
  // The areas join the way the page's do (profiles, hosts, snippets).
  const call = rpc.call.bind(rpc);
  createProfilesArea(app, call);
  const hosts = createHostsArea(app, call);
  createSnippetsArea(app, call);
  return { core, rpc, app, keys, hosts };
}

describe('start-up', () => {
  it('local mode connects with the core token and loads the profile, then learns of this machine\'s files before the lists', async () => {
    const { core, app, hosts } = makeApp(localSite);
    core.handlers['auth.status'] = () => ({ initialized: false, user: { id: 'local', username: 'me' } });
    await app.boot();
    await settle();
    expect(core.sockets[0]?.address).toBe('ws://127.0.0.1:4100/rpc?token=core-token');
    const s = app.store.get();
    expect(s.provider).toMatchObject({ kind: 'local', label: 'Этот компьютер' });
    expect(s.user).toEqual({ id: 'local', username: 'me' });
    expect(s.needsBootstrap).toBe(false);
    expect(s.profileId).toBe('p2');
    expect(hosts.store.get().hostsLoaded && hosts.store.get().hosts.length).toBe(1);
    expect(s.localFsAvailable).toBe(true);
    expect(s.coreOs).toBe('linux');
    expect(core.methods().slice(0, 4)).toEqual(['auth.status', 'profiles.list', 'local.available', 'hosts.list']);
  });

  it('stays without provider inside the desktop window when the start script is missing', async () => {
    const { core, app } = makeApp({ ...localSite, local: undefined });
    await app.boot();
    expect(app.store.get().provider).toBeNull();
    expect(core.sockets).toHaveLength(0);
  });

  it('remote mode on a core without users asks for the first account, then keeps its token', async () => {
    const keys = memoryKeys();
    const { core, app, hosts } = makeApp(remoteSite, keys);
    core.handlers['auth.status'] = () => ({ initialized: false, user: null });
    core.handlers['auth.bootstrap'] = (p) => ({ token: 'T1', user: { id: 'u1', username: (p as { username: string }).username } });
    await app.boot();
    await settle();
    expect(core.sockets[0]?.address).toBe('wss://srv.example:8443/rpc');
    expect(app.store.get().needsBootstrap).toBe(true);
    expect(app.store.get().user).toBeNull();
    await app.bootstrap('admin', 'pw', 'the word');
    await settle();
    expect(core.seen.filter((c) => c.method === 'auth.bootstrap').map((c) => c.params)).toEqual([
      { username: 'admin', password: 'pw', word: 'the word' },
    ]);
    expect(keys.map.get(REMOTE_KEY)).toBe('T1');
    expect(app.store.get()).toMatchObject({ user: { username: 'admin' }, needsBootstrap: false, authBusy: false });
    expect(hosts.store.get().hostsLoaded).toBe(true);
  });

  it('resumes a stored session and sends it as the query token', async () => {
    const { core, app } = makeApp(remoteSite, memoryKeys({ [REMOTE_KEY]: 'T9' }));
    core.handlers['auth.resume'] = (p) => {
      expect(p).toEqual({ token: 'T9' });
      return { user };
    };
    await app.boot();
    await settle();
    expect(core.sockets[0]?.address).toBe('wss://srv.example:8443/rpc?token=T9');
    expect(app.store.get().user).toEqual(user);
    expect(core.methods().slice(0, 3)).toEqual(['auth.status', 'auth.resume', 'profiles.list']);
  });

  it('forgets a stored session that the core refuses and shows the sign-in form', async () => {
    const keys = memoryKeys({ [REMOTE_KEY]: 'old' });
    const { core, app } = makeApp(remoteSite, keys);
    core.handlers['auth.resume'] = () => {
      throw new Error('Сессия истекла, войдите заново');
    };
    core.handlers['auth.login'] = () => ({ token: 'new', user });
    await app.boot();
    await settle();
    expect(keys.map.has(REMOTE_KEY)).toBe(false);
    expect(app.store.get()).toMatchObject({ user: null, needsBootstrap: false });
    await app.login('anna', 'wrong?');
    expect(keys.map.get(REMOTE_KEY)).toBe('new');
  });

  it('sends the one-time code with the password only when one was typed', async () => {
    const { core, app } = makeApp(remoteSite);
    core.handlers['auth.login'] = () => ({ token: 'T', user });
    await app.boot();
    await settle();
    await app.login('anna', 'pw');
    await app.login('anna', 'pw', '123456');
    expect(core.seen.filter((c) => c.method === 'auth.login').map((c) => c.params)).toEqual([
      { username: 'anna', password: 'pw' },
      { username: 'anna', password: 'pw', code: '123456' },
    ]);
  });

  it('keeps the message of a failed sign-in', async () => {
    const { core, app } = makeApp(remoteSite);
    core.handlers['auth.login'] = () => {
      throw new Error('Неверное имя пользователя или пароль');
    };
    await app.boot();
    await settle();
    await app.login('anna', 'x');
    expect(app.store.get()).toMatchObject({ authError: 'Неверное имя пользователя или пароль', authBusy: false, user: null });
  });

  it('asks a server busy with password checks again each second, and shows its answer after ten seconds', async () => {
    const busy = 'сервер занят проверкой паролей, повторите через секунду';
    const { core, app } = makeApp(remoteSite);
    await app.boot();
    await settle();
    vi.useFakeTimers();
    try {
      let left = 2;
      core.handlers['auth.login'] = () => {
        if (left-- > 0) throw new Error(busy);
        return { token: 'T', user };
      };
      const first = app.login('anna', 'pw');
      await vi.advanceTimersByTimeAsync(2000);
      await first;
      expect(core.seen.filter((c) => c.method === 'auth.login')).toHaveLength(3);
      expect(app.store.get()).toMatchObject({ user, authError: null, authBusy: false });

      await app.logout();
      await vi.advanceTimersByTimeAsync(0);
      core.seen.length = 0;
      core.handlers['auth.login'] = () => {
        throw new Error(busy);
      };
      const second = app.login('anna', 'pw');
      await vi.advanceTimersByTimeAsync(9000);
      expect(app.store.get().authBusy).toBe(true);
      await vi.advanceTimersByTimeAsync(2000);
      await second;
      expect(app.store.get()).toMatchObject({ authError: busy, authBusy: false, user: null });
      // At once, then once a second up to the tenth.
      expect(core.seen.filter((c) => c.method === 'auth.login')).toHaveLength(11);

      // Any other refusal is shown at once.
      core.seen.length = 0;
      core.handlers['auth.login'] = () => {
        throw new Error('Неверное имя пользователя или пароль');
      };
      await app.login('anna', 'x');
      expect(core.seen.filter((c) => c.method === 'auth.login')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports a silent core after the open time-out while the client keeps trying', async () => {
    vi.useFakeTimers();
    try {
      const { core, app } = makeApp(localSite);
      core.autoAccept = false;
      const result = app.boot();
      await vi.advanceTimersByTimeAsync(1000);
      await expect(result).resolves.toBe('Ядро не отвечает');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('after the channel comes back', () => {
  it('signs in and restores the profile before any other call of the page', async () => {
    const { core, app, rpc } = makeApp(remoteSite, memoryKeys({ [REMOTE_KEY]: 'T9' }));
    core.handlers['auth.resume'] = () => ({ user });
    vi.useFakeTimers();
    try {
      await app.boot();
      await vi.advanceTimersByTimeAsync(0);
      app.openLocalTerminal();
      app.patchTerminal('tab-1', { sessionId: 'S', state: 'ready' });
      const before = core.seen.length;
      core.last.drop();
      expect(app.store.get().status).toBe('closed');
      expect(app.store.get().tabs[0]).toMatchObject({ state: 'closed', sessionId: null });
      await vi.advanceTimersByTimeAsync(500); // the first reconnect
      // A view asks for something the moment it can; it must wait for the restore.
      const viewCall = rpc.call('snippets.list');
      await vi.advanceTimersByTimeAsync(0);
      await viewCall;
      const after = core.seen.slice(before).filter((f) => f.socket === 1).map((f) => f.method);
      expect(after.slice(0, 3)).toEqual(['auth.status', 'auth.resume', 'profiles.list']);
      expect(after).toContain('hosts.list');
      expect(app.store.get()).toMatchObject({ status: 'open', user, profileId: 'p2' });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('logout', () => {
  it('forgets the token, clears the session and returns to the sign-in form', async () => {
    const keys = memoryKeys({ [REMOTE_KEY]: 'T9' });
    const { core, app, hosts } = makeApp(remoteSite, keys);
    core.handlers['auth.resume'] = () => ({ user });
    await app.boot();
    await settle();
    app.openLocalTerminal();
    await app.logout();
    await settle();
    expect(keys.map.has(REMOTE_KEY)).toBe(false);
    expect({ ...app.store.get(), ...hosts.store.get() }).toMatchObject({ user: null, tabs: [], hosts: [], profileId: 'default', status: 'open' });
  });
});

describe('navigation', () => {
  const section = (s: SectionId): View => ({ kind: 'section', section: s });
  const tab = (n: number): View => ({ kind: 'tab', tabId: `tab-${n}` });

  function withTabs(n: number) {
    const { app, core, hosts } = makeApp(localSite);
    for (let i = 0; i < n; i++) app.openLocalTerminal();
    return { app, core, hosts };
  }

  it.each([
    ['the shown middle tab shows the one to its right', 3, 2, tab(2), tab(3)],
    ['the shown last tab shows the one before it', 3, 3, tab(3), tab(2)],
    ['the only tab shows the hosts', 1, 1, tab(1), section('hosts')],
    ['a hidden tab keeps the view', 3, 1, tab(3), tab(3)],
  ])('closing %s', (_l, count, closing, shown, expected) => {
    const { app } = withTabs(count);
    if (shown.kind === 'tab') app.focusTab(shown.tabId);
    app.closeTab(`tab-${closing}`);
    expect(app.store.get().view).toEqual(expected);
    expect(app.store.get().tabs.map((t) => t.id)).not.toContain(`tab-${closing}`);
  });

  it('closes the shell of a tab that has a session', async () => {
    const { app, core } = withTabs(1);
    core.handlers['auth.status'] = () => ({ user: { id: 'local', username: 'me' } });
    await app.boot();
    await settle();
    app.openLocalTerminal();
    app.patchTerminal('tab-2', { sessionId: 'S2', state: 'ready' });
    app.closeTab('tab-2');
    await settle();
    expect(core.seen.find((f) => f.method === 'shell.close')?.params).toEqual({ sessionId: 'S2' });
  });

  it('keeps prev when the same section is shown again and goes back to it', () => {
    const { app } = withTabs(0);
    app.show('ports');
    app.show('settings');
    app.show('settings');
    expect(app.store.get().prev).toEqual(section('ports'));
    app.back();
    expect(app.store.get().view).toEqual(section('ports'));
  });

  it('goes back to the hosts when the previous tab was closed meanwhile', () => {
    const { app } = withTabs(2);
    app.focusTab('tab-1');
    app.show('settings');
    app.closeTab('tab-1');
    app.back();
    expect(app.store.get().view).toEqual(section('hosts'));
  });

  it('numbers tabs across the page and titles files tabs by their sides', () => {
    const { app, hosts } = withTabs(0);
    hosts.store.set({ hosts: [{ id: 'h1', name: 'web', hostname: 'w', port: 22, username: 'u', protocol: 'sftp', authKind: 'key', tags: [] }] });
    app.store.set({ localFsAvailable: true });
    app.openTerminal({ id: 'h1', name: 'web' }, '/srv');
    app.openFiles({ id: 'h1' });
    app.openLocalFiles();
    app.setFilesSide('tab-3', 'left', 'gone');
    expect(app.store.get().tabs.map((t) => [t.id, t.title])).toEqual([
      ['tab-1', 'web'],
      ['tab-2', 'Локальный ↔ web'],
      ['tab-3', 'хост удалён ↔ Локальный'],
    ]);
    expect(app.store.get().tabs[0]).toMatchObject({ cwd: '/srv', state: 'connecting', hostId: 'h1' });
    expect(app.store.get().view).toEqual(tab(3));
  });

  it('opens the files of a host on both sides when the core has no files of this machine', () => {
    const { app, hosts } = withTabs(0);
    hosts.store.set({ hosts: [{ id: 'h1', name: 'web', hostname: 'w', port: 22, username: 'u', protocol: 'sftp', authKind: 'key', tags: [] }] });
    app.store.set({ localFsAvailable: false });
    app.openFiles({ id: 'h1' }, '/var/www');
    expect(app.store.get().tabs[0]).toMatchObject({ leftHostId: 'h1', rightHostId: 'h1', rightPath: '/var/www', title: 'web ↔ web' });
  });
});
