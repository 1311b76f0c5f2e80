import { describe, expect, it } from 'vitest';
import { RpcClient } from '../rpc/client';
import { createApp } from '../store/app';
import { createStore } from '../store/store';
import type { AppState, Tab } from '../store/types';
import { initialHosts, type HostsState } from '../store/hosts';
import { FakeCore, memoryKeys } from '../testing/fakeCore';
import { createProfileActions } from './actions';
import type { ProfilesState } from './store';
import type { Profile } from './types';
import { timeweb } from '../lib/cloud/timeweb';
import { hostsText, iconMetrics, LOCAL_LOOK, probeSentence, profileLine, profileLook, syncedText } from './model';

describe('profile icons', () => {
  it.each<[Pick<Profile, 'id' | 'kind' | 'title'> | null, object]>([
    [null, LOCAL_LOOK],
    [{ id: 'default', kind: 'local', title: 'Локальный' }, { from: '#4a4f57', to: '#22252b', glyph: 'computer' }],
    [{ id: 't', kind: 'timeweb', title: 'Облако' }, { from: '#3ee081', to: '#10a86a', glyph: 'sparkle' }],
    // The hash of "a" is 97; 97 mod 8 = 1.
    [{ id: 's', kind: 'server', title: 'a' }, { from: '#f5a623', to: '#d46b08', glyph: 'cloud' }],
    // Without a title the id is hashed: "b" is 98, the third gradient.
    [{ id: 'b', kind: 'server', title: '' }, { from: '#59c17a', to: '#2f8f52', glyph: 'cloud' }],
  ])('%j', (p, look) => {
    expect(profileLook(p)).toEqual(look);
  });

  it.each([[24, 15, 7], [32, 20, 9], [18, 11, 5]])('size %i: glyph %i, radius %i', (size, font, radius) => {
    expect(iconMetrics(size)).toEqual({ font, radius });
  });
});

describe('profile lines', () => {
  const now = new Date('2026-06-10T12:00:00Z');
  it.each([[0, 'пусто'], [1, '1 хост'], [3, '3 хоста'], [12, '12 хостов'], [21, '21 хост']])('%i hosts: %s', (n, text) => {
    expect(hostsText(n)).toBe(text);
  });

  it('dates the last refresh, with the year only when it is another one', () => {
    expect(syncedText('2026-03-05T09:07:00Z', now, 'UTC')).toMatch(/^5 мар\.?,? 09:07$/);
    expect(syncedText('2025-03-05T09:07:00Z', now, 'UTC')).toMatch(/2025/);
    expect(syncedText('вчера', now)).toBe('вчера');
  });

  it('adds the refresh time only to fed profiles', () => {
    const base = { id: 'x', title: 'X', hosts: 2, syncedAt: '2026-03-05T09:07:00Z' };
    expect(profileLine({ ...base, kind: 'server' }, now, 'UTC')).toMatch(/^2 хоста · 5 мар/);
    expect(profileLine({ ...base, kind: 'local' }, now, 'UTC')).toBe('2 хоста');
    expect(profileLine({ ...base, kind: 'timeweb', syncedAt: null }, now, 'UTC')).toBe('2 хоста');
  });
});

/** The profile actions over a real app, whose calls go to a recording core, and a host list
 *  joined to it as the hosts area joins (its data belong to the current profile). */
function setup(state: Partial<AppState & HostsState & ProfilesState>, fail: Record<string, string> = {}) {
  const { hosts = [], groups = [], hostsLoaded = false, hostsError = null, profiles: list = [], ...session } = state;
  const app = createApp({
    rpc: new RpcClient(new FakeCore().factory),
    site: () => ({ desktop: false, local: undefined, protocol: 'http:', host: 'h' }),
    keys: memoryKeys(),
  });
  app.store.set(session);
  const log: string[] = [];
  const call = async <T,>(method: string, params?: unknown): Promise<T> => {
    log.push(`${method} ${JSON.stringify(params ?? null)}`);
    if (fail[method]) throw new Error(fail[method]);
    if (method === 'profiles.create') return { id: 'p9', kind: 'local', title: (params as { title: string }).title, hosts: 0 } as T;
    if (method === 'profiles.serverConnect') {
      // A fresh account answers with its enrolment until the code comes.
      return ((params as { code?: string }).code ? { id: 'p7', kind: 'server', title: 'Полка', hosts: 2 } : { otpauth: 'otpauth://totp/x', key: 'K', url: 'u', username: 'a' }) as T;
    }
    if (method === 'profiles.rename') return { id: 'p2', kind: 'local', title: (params as { title: string }).title, hosts: 4 } as T;
    return null as T;
  };
  const hostList = createStore<HostsState>({ hosts, groups, hostsLoaded, hostsError });
  app.addArea({ perProfile: true, reset: () => hostList.set(initialHosts()) });
  const profiles = createStore<ProfilesState>({ profiles: list });
  const actions = createProfileActions({
    store: profiles,
    session: app.store,
    call,
    closeTab: (id) => {
      log.push(`close ${id}`);
      app.store.set((s) => ({ tabs: s.tabs.filter((t) => t.id !== id) }));
    },
    showHosts: () => log.push('show hosts'),
    dropProfileData: () => app.dropProfileData(),
    loadProfileData: async () => void log.push('load hosts'),
    loadProfiles: async () => void log.push('load profiles'),
  });
  // What the views see: the app's state, the hosts' and the profiles'.
  const store = { get: () => ({ ...app.store.get(), ...hostList.get(), ...profiles.get() }) };
  return { store, actions, log };
}

const tabs: Tab[] = [
  { id: 't1', kind: 'terminal', hostId: 'h', title: 'h', sessionId: 's1', state: 'ready', error: null, cwd: null },
  { id: 't2', kind: 'files', title: 'f', leftHostId: null, rightHostId: 'h', rightPath: null },
];

describe('profile actions', () => {
  it('switching closes every tab, empties the host list and loads it again', async () => {
    const { store, actions, log } = setup({ profileId: 'default', tabs, hostsLoaded: true, hosts: [{ id: 'h' } as never], groups: [{ name: 'g', icon: 'folder', color: '#000000' }] });
    await actions.useProfile('p2');
    expect(log).toEqual(['profiles.use {"id":"p2"}', 'close t1', 'close t2', 'show hosts', 'load hosts', 'load profiles']);
    const s = store.get();
    expect([s.profileId, s.hosts, s.groups, s.tabs, s.hostsLoaded]).toEqual(['p2', [], [], [], false]);
  });

  it('does nothing for the current profile, and keeps everything when the core refuses', async () => {
    const { actions, log } = setup({ profileId: 'p2', tabs });
    await actions.useProfile('p2');
    expect(log).toEqual([]);
    const refused = setup({ profileId: 'default', tabs }, { 'profiles.use': 'Профиль не найден' });
    await expect(refused.actions.useProfile('zz')).rejects.toThrow('Профиль не найден');
    expect(refused.store.get().tabs).toHaveLength(2);
    expect(refused.store.get().profileId).toBe('default');
  });

  it('deleting the current profile switches to the default one first', async () => {
    const { store, actions, log } = setup({ profileId: 'p2', tabs });
    await actions.deleteProfile('p2');
    expect(log).toEqual([
      'profiles.use {"id":"default"}', 'close t1', 'close t2', 'show hosts', 'load hosts', 'load profiles',
      'profiles.delete {"id":"p2"}', 'load profiles',
    ]);
    expect(store.get().tabs).toEqual([]);
  });

  it('deleting another profile leaves the tabs', async () => {
    const { store, actions, log } = setup({ profileId: 'default', tabs });
    await actions.deleteProfile('p3');
    expect(log).toEqual(['profiles.delete {"id":"p3"}', 'load profiles']);
    expect(store.get().tabs).toHaveLength(2);
  });

  it('a new local profile becomes the current one', async () => {
    const { store, actions, log } = setup({ profileId: 'default' });
    await actions.createLocalProfile('Работа');
    expect(log.slice(0, 3)).toEqual(['profiles.create {"kind":"local","title":"Работа"}', 'load profiles', 'profiles.use {"id":"p9"}']);
    expect(store.get().profileId).toBe('p9');
  });

  it('a sync-server profile is made only once the enrolment is confirmed, then becomes the current one', async () => {
    const { store, actions, log } = setup({ profileId: 'default', tabs });
    const params = { title: 'Полка', url: 'u', username: 'a', password: 'p', secret: 'W', passphrase: ' ф ' };
    expect(await actions.createServerProfile(params)).toEqual({ otpauth: 'otpauth://totp/x', key: 'K', url: 'u', username: 'a' });
    expect(log).toEqual([`profiles.serverConnect ${JSON.stringify(params)}`]);
    expect(store.get().tabs).toHaveLength(2);
    log.length = 0;
    expect(await actions.createServerProfile({ ...params, code: '123456' })).toMatchObject({ id: 'p7' });
    expect(log.slice(0, 3)).toEqual([`profiles.serverConnect ${JSON.stringify({ ...params, code: '123456' })}`, 'load profiles', 'profiles.use {"id":"p7"}']);
    expect(store.get().profileId).toBe('p7');
    expect(store.get().tabs).toEqual([]);
  });

  it('renames in place', async () => {
    const { store, actions } = setup({ profiles: [{ id: 'default', kind: 'local', title: 'Л', hosts: 1 }, { id: 'p2', kind: 'local', title: 'Old', hosts: 4 }] });
    await actions.renameProfile('p2', 'Новое');
    expect(store.get().profiles.map((p) => p.title)).toEqual(['Л', 'Новое']);
  });

  it('refreshes a fed profile and reloads hosts only when it is current', async () => {
    const a = setup({ profileId: 'p2' });
    await a.actions.syncProfile('p2');
    expect(a.log).toEqual(['profiles.sync {"id":"p2"}', 'load profiles', 'load hosts']);
    const b = setup({ profileId: 'default' });
    await b.actions.syncProfile('p2');
    expect(b.log).toEqual(['profiles.sync {"id":"p2"}', 'load profiles']);
  });
});

describe('probeSentence', () => {
  it.each([
    [{ servers: 5, ready: 3, projects: 2 }, 'Нашлось серверов: 5, проектов: 2. Без публичного IPv4 — 2: подключаться к ним не из чего, они пропущены. Пароли и ключи Timeweb не отдаёт — вход к каждому хосту настраивается здесь, вручную.'],
    [{ servers: 1, ready: 1, projects: 0 }, 'Нашлось серверов: 1, проектов: 0. Пароли и ключи Timeweb не отдаёт — вход к каждому хосту настраивается здесь, вручную.'],
  ])('%j', (p, want) => expect(probeSentence(timeweb, p)).toBe(want));
});
