import { describe, expect, it } from 'vitest';
import { createStore } from '../store/store';
import type { Tab, TerminalTab } from '../store/types';
import { createHostsArea, initialHosts, type HostsState } from './store';
import { createApp } from '../store/app';
import { RpcClient } from '../rpc/client';
import type { Call } from '../rpc/methods';
import { FakeCore, memoryKeys } from '../testing/fakeCore';
import type { Host } from '../rpc/records';
import { GROUP_COLORS } from '../lib/avatar';
import { createHostActions } from './actions';
import {
  addressLine, canSubmit, goneTag, GROUP_COLOR_NAMES, GROUP_ICON_NAMES, GROUP_ICONS, groupCounts, clickSelect, deleteQuestion, emptyForm, filterHosts, formOf, formatWhen, groupLook,
  groupRowNote, groupRowState, inputFrom, inputOf, NO_SELECTION, parsePort, sectionsOf, switchProtocol, viewModeOf,
  type HostForm,
} from './model';

function host(id: string, fields: Partial<Host> = {}): Host {
  return {
    id, name: id, hostname: `${id}.example`, port: 22, username: 'root', protocol: 'sftp', authKind: 'agent',
    tags: [], proxyMode: 'off', ...fields,
  };
}

describe('host form', () => {
  const filled = (f: Partial<HostForm>): HostForm => ({ ...emptyForm(), name: 'web', hostname: 'w.example', ...f });

  it.each<[string, Partial<HostForm>, 'sftp' | 'ftp', string, string]>([
    ['new host moves 22 to 21 and forces the password', { authKind: 'key', keyPath: '~/.ssh/id' }, 'ftp', '21', 'password'],
    ['a default written with blanks counts as the default', { port: ' 22 ' }, 'ftp', '21', 'password'],
    ['a port typed by hand stays', { port: '2222', authKind: 'agent' }, 'ftp', '2222', 'password'],
    ['back to sftp moves 21 to 22 and keeps the password', { protocol: 'ftp', port: '21' }, 'sftp', '22', 'password'],
    ['back to sftp keeps a hand-typed port', { protocol: 'ftp', port: '990' }, 'sftp', '990', 'password'],
  ])('%s', (_label, start, protocol, port, auth) => {
    const next = switchProtocol(filled(start), protocol);
    expect([next.protocol, next.port, next.authKind]).toEqual([protocol, port, auth]);
  });

  it.each<[string, number | null]>([
    ['22', 22], ['1', 1], ['65535', 65535], [' 80 ', 80], ['0', null], ['65536', null], ['-1', null],
    ['22.0', null], ['1e3', null], ['', null], ['port', null],
  ])('port %j reads as %j', (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  const proxies = [{ id: 'p1' }];
  it.each<[string, Partial<HostForm>, boolean, boolean, readonly { id: string }[] | null]>([
    ['complete', {}, false, true, proxies],
    ['while saving', {}, true, false, proxies],
    ['blank name', { name: '  ' }, false, false, proxies],
    ['blank address', { hostname: ' ' }, false, false, proxies],
    ['blank user', { username: '' }, false, false, proxies],
    ['bad port', { port: '70000' }, false, false, proxies],
    ['key without path', { authKind: 'key', keyPath: ' ' }, false, false, proxies],
    ['key with path', { authKind: 'key', keyPath: '~/.ssh/id_ed25519' }, false, true, proxies],
    ['one proxy, none chosen', { proxyMode: 'fixed', proxyId: '' }, false, false, proxies],
    ['one proxy, chosen', { proxyMode: 'fixed', proxyId: 'p1' }, false, true, proxies],
    ['one proxy, chosen before the list is read', { proxyMode: 'fixed', proxyId: 'p1' }, false, true, null],
    ['one proxy that no longer exists', { proxyMode: 'fixed', proxyId: 'gone' }, false, false, proxies],
    ['one proxy, but no proxies at all', { proxyMode: 'fixed', proxyId: 'p1' }, false, false, []],
    ['auto needs no proxy chosen', { proxyMode: 'auto', proxyId: '' }, false, true, []],
  ])('submit when %s', (_l, f, saving, ok, list) => {
    expect(canSubmit(filled(f), saving, list)).toBe(ok);
  });

  it.each<[string, Partial<HostForm>, object]>([
    ['trims and splits, leaves out what does not apply',
      { name: ' web ', hostname: ' 10.0.0.5 ', port: ' 2222 ', username: ' deploy ', group: '  ', tags: ' a, ,b ,, c ', password: ' p w ', keyPath: '/k', passphrase: 'x', proxyId: 'p1', proxyTag: 't' },
      { name: 'web', hostname: '10.0.0.5', port: 2222, username: 'deploy', protocol: 'sftp', authKind: 'password', tags: ['a', 'b', 'c'], password: ' p w ', forgetSecret: false, proxyMode: 'off' }],
    ['key sign-in sends the path and the typed pass phrase, no password',
      { authKind: 'key', keyPath: ' ~/.ssh/id ', passphrase: 'secret', password: 'ignored', group: ' Продакшн ' },
      { name: 'web', hostname: 'w.example', port: 22, username: 'root', protocol: 'sftp', authKind: 'key', keyPath: '~/.ssh/id', group: 'Продакшн', tags: [], passphrase: 'secret', forgetSecret: false, proxyMode: 'off' }],
    ['agent sends no secrets; a fixed proxy sends its id only',
      { authKind: 'agent', password: 'x', passphrase: 'y', proxyMode: 'fixed', proxyId: 'p1', proxyTag: 'eu' },
      { name: 'web', hostname: 'w.example', port: 22, username: 'root', protocol: 'sftp', authKind: 'agent', tags: [], forgetSecret: false, proxyMode: 'fixed', proxyId: 'p1' }],
    ['auto proxy sends its trimmed tag; forgetting is sent',
      { proxyMode: 'auto', proxyId: 'p1', proxyTag: ' eu ', forgetSecret: true },
      { name: 'web', hostname: 'w.example', port: 22, username: 'root', protocol: 'sftp', authKind: 'password', tags: [], forgetSecret: true, proxyMode: 'auto', proxyTag: 'eu' }],
  ])('input: %s', (_l, f, input) => {
    expect(inputOf(filled(f))).toEqual(input);
  });

  it('a stored host fills the form without secrets and goes back unchanged', () => {
    const h = host('db', { authKind: 'key', keyPath: '/k', group: 'Базы', tags: ['pg', 'main'], port: 5022, proxyMode: 'auto', proxyTag: 'eu' });
    const form = formOf(h);
    expect([form.password, form.passphrase, form.tags]).toEqual(['', '', 'pg, main']);
    expect(inputOf(form)).toEqual({ ...inputFrom(h), forgetSecret: false });
  });
});

describe('changing one field of a host', () => {
  it('keeps proxy mode and proxy when moving to another group', () => {
    const h = host('a', { group: 'Старая', proxyMode: 'fixed', proxyId: 'p9', keyPath: '/k', authKind: 'key', tags: ['x'] });
    expect(inputFrom(h, { group: 'Новая' })).toEqual({
      name: 'a', hostname: 'a.example', port: 22, username: 'root', protocol: 'sftp', authKind: 'key', keyPath: '/k',
      group: 'Новая', tags: ['x'], proxyMode: 'fixed', proxyId: 'p9',
    });
    expect(inputFrom(h, { group: null })).not.toHaveProperty('group');
    // No secrets are sent unless given: the stored ones stay.
    expect(inputFrom(h)).not.toHaveProperty('password');
  });
});

describe('group look', () => {
  const stored = [{ name: 'Продакшн', icon: 'bolt', color: '#389e0d' }, { name: 'Мои', icon: 'star', color: '#c41d7f' }];

  it.each<[string | null, object]>([
    ['Продакшн', { name: 'Продакшн', icon: 'bolt', color: '#389e0d' }], // stored beats preset
    ['Мои', { name: 'Мои', icon: 'star', color: '#c41d7f' }],
    ['Стейджинг', { name: 'Стейджинг', icon: 'science', color: '#d46b08' }], // preset
    [null, { name: 'Без группы', icon: 'folder_off', color: null }],
  ])('%j', (name, look) => {
    expect(groupLook(name, stored)).toEqual(look);
  });

  it('gives any other name a folder on the same colour every time', () => {
    const a = groupLook('Клиент Альфа', stored);
    expect(a.icon).toBe('folder');
    expect(GROUP_COLORS).toContain(a.color);
    expect(groupLook('Клиент Альфа', [])).toEqual(a);
    const colours = new Set(['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => groupLook(n, []).color));
    expect(colours.size).toBeGreaterThan(1);
  });

  it('names every icon and colour of the icon-and-colour dialog in Russian, each differently', () => {
    const icons = GROUP_ICONS.map((i) => GROUP_ICON_NAMES[i]);
    const colours = GROUP_COLORS.map((c) => GROUP_COLOR_NAMES[c]);
    for (const name of [...icons, ...colours]) expect(name).toMatch(/^[А-ЯЁ][а-яё ]+$/);
    expect(new Set(icons).size).toBe(GROUP_ICONS.length);
    expect(new Set(colours).size).toBe(GROUP_COLORS.length);
  });
});

describe('listing', () => {
  const hosts = [
    host('b', { name: 'яблоко', group: 'Базы', tags: ['PG'] }),
    host('a', { name: 'Ёжик', group: 'Базы', username: 'postgres' }),
    host('c', { name: 'web', hostname: '10.0.0.5', port: 2222 }),
    host('d', { name: 'ежевика', group: 'Альфа' }),
    host('e', { name: 'phone', origin: 'peer', username: 'anna', hostname: 'ignored' }),
  ];

  it('counts groups for the side column, sorted like the list', () => {
    expect(groupCounts(hosts)).toEqual([{ name: 'Альфа', count: 1 }, { name: 'Базы', count: 2 }, { name: null, count: 2 }]);
  });

  it('groups and sorts in Russian order, no group by its title', () => {
    const s = sectionsOf(hosts);
    expect(s.map((x) => x.group)).toEqual(['Альфа', 'Базы', null]);
    expect(s[1]?.hosts.map((h) => h.name)).toEqual(['Ёжик', 'яблоко']);
    expect(s[2]?.hosts.map((h) => h.name)).toEqual(['phone', 'web']);
  });

  it.each<[string, { kind: 'all' } | { kind: 'group'; name: string | null }, string, string[]]>([
    ['all, no text', { kind: 'all' }, '  ', ['b', 'a', 'c', 'd', 'e']],
    ['tag, any case', { kind: 'all' }, ' pg ', ['b']],
    ['address with port', { kind: 'all' }, '0.5:2222', ['c']],
    ['user name', { kind: 'all' }, 'POSTGRES', ['a']],
    ['peer address line', { kind: 'all' }, 'своё', ['e']],
    ['peer address is not searched', { kind: 'all' }, 'ignored', []],
    ['one group', { kind: 'group', name: 'Базы' }, '', ['b', 'a']],
    ['no group', { kind: 'group', name: null }, '', ['c', 'e']],
    ['group and text', { kind: 'group', name: 'Базы' }, 'ёж', ['a']],
  ])('filter: %s', (_l, filter, text, ids) => {
    expect(filterHosts(hosts, filter, text).map((h) => h.id)).toEqual(ids);
  });

  it.each([
    [host('x', { port: 2200 }), 'root@x.example:2200'],
    [host('y', { origin: 'peer', username: 'me' }), 'me@своё устройство'],
  ])('address line of %#', (h, line) => {
    expect(addressLine(h)).toBe(line);
  });

  // Only the core's peer search and a cloud refresh mark a host gone; each says it in its words.
  it.each<[Partial<Host>, { label: string; title: string } | null]>([
    [{ origin: 'timeweb', originGoneAt: null }, null],
    [{ origin: 'timeweb', originGoneAt: '2026-03-05T14:07:00Z' }, { label: 'Нет в Timeweb', title: 'В аккаунте Timeweb этого сервера больше нет' }],
    [{ origin: 'peer', originGoneAt: '2026-03-05T14:07:00Z' }, { label: 'Не в сети', title: 'Устройство сейчас не в сети: сервер Orvanel его не видит' }],
    [{ origin: 'manual', originGoneAt: '2026-03-05T14:07:00Z' }, null],
  ])('gone tag of %j', (fields, tag) => {
    expect(goneTag(host('g', fields))).toEqual(tag);
  });

  it.each([['tiles', 'tiles'], ['list', 'list'], [null, 'list'], ['Tiles', 'list'], ['', 'list']])('view mode %j → %s', (stored, mode) => {
    expect(viewModeOf(stored)).toBe(mode);
  });

  it('shows a time as medium date and short time, "—" when unreadable', () => {
    expect(formatWhen('2026-03-05T14:07:00Z', 'UTC')).toMatch(/5 мар\.? 2026.*14:07/);
    expect(formatWhen('not a time')).toBe('—');
    expect(formatWhen(null)).toBe('—');
  });
});

describe('selection', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const plain = { toggle: false, range: false };
  const ctrl = { toggle: true, range: false };
  const shift = { toggle: false, range: true };
  const both = { toggle: true, range: true };

  it.each<[string, [string, typeof plain][], string[]]>([
    ['a click selects one', [['b', plain], ['d', plain]], ['d']],
    ['ctrl toggles', [['b', plain], ['d', ctrl], ['b', ctrl]], ['d']],
    ['shift selects the range from the last click', [['b', plain], ['d', shift]], ['b', 'c', 'd']],
    ['shift backwards', [['d', plain], ['a', shift]], ['a', 'b', 'c', 'd']],
    ['a second shift keeps the same start', [['c', plain], ['e', shift], ['a', shift]], ['a', 'b', 'c']],
    ['ctrl+shift adds the range', [['a', plain], ['d', ctrl], ['e', both]], ['a', 'd', 'e']],
    ['shift without a start selects one', [['c', shift]], ['c']],
  ])('%s', (_l, clicks, ids) => {
    let sel = NO_SELECTION;
    for (const [id, mods] of clicks) sel = clickSelect(sel, id, order, mods);
    expect([...sel.ids].sort()).toEqual(ids);
  });
});

describe('asking and the group row', () => {
  it.each<[string[], string, string, string]>([
    [['web'], 'Удалить web?', 'Подключение и сохранённые для него секреты будут стёрты из ядра. Открытые сессии этого хоста закроются.', 'Удалить'],
    [['a', 'b'], 'Удалить 2 хоста?', 'a, b — подключения и сохранённые для них секреты будут стёрты из ядра. Открытые сессии этих хостов закроются.', 'Удалить (2)'],
    [['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11'], 'Удалить 11 хостов?', '1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 — подключения и сохранённые для них секреты будут стёрты из ядра. Открытые сессии этих хостов закроются.', 'Удалить (11)'],
  ])('deleting %j', (names, title, text, button) => {
    expect(deleteQuestion(names.map((name) => ({ name })))).toEqual({ title, text, button });
  });

  it.each<[string, Host[], string | null | undefined, string, string | null]>([
    ['one host in a group', [host('a', { group: 'G' })], 'G', 'G', null],
    ['one host without group', [host('a')], null, 'Без группы', 'Хост ни в какой группе не состоит'],
    ['several without group', [host('a'), host('b', { group: '' })], null, 'Без группы', 'Выделенные хосты ни в какой группе не состоят'],
    ['several, different groups', [host('a', { group: 'G' }), host('b')], undefined, 'Разные группы', 'У выделенных хостов группы разные — сначала сведите их в одну'],
  ])('group row: %s', (_l, sel, common, label, blocked) => {
    expect(groupRowState(sel)).toEqual({ common, label, blocked });
  });

  it.each<[Host[], boolean, string]>([
    [[host('a', { group: 'G' })], true, 'сохраняем…'],
    [[host('a', { group: 'G' }), host('b')], false, 'сменит группу у всех выделенных: 2'],
    [[host('a', { group: 'G' })], false, 'в группе хостов: 2'],
    [[host('c')], false, 'группа не выбрана'],
  ])('group row note %#', (sel, saving, note) => {
    const all = [host('a', { group: 'G' }), host('b', { group: 'G' }), host('c')];
    expect(groupRowNote(sel, all, saving)).toBe(note);
  });
});

// ---- actions against a recording core ----------------------------------------------------------

function recorder(answers: Record<string, (p: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, unknown][] = [];
  const call = async <T,>(method: string, params?: unknown): Promise<T> => {
    calls.push([method, params]);
    const a = answers[method];
    return (a ? a(params as Record<string, unknown>) : null) as T;
  };
  return { calls, call };
}

function setup(state: Partial<HostsState> & { tabs?: Tab[] }, answers?: Record<string, (p: Record<string, unknown>) => unknown>) {
  const { tabs = [], ...hosts } = state;
  const store = createStore<HostsState>({ ...initialHosts(), ...hosts });
  const core = recorder({
    'hosts.update': (p) => {
      const { id, ...input } = p;
      const { password: _p, passphrase: _q, forgetSecret: _f, ...kept } = input;
      return { ...host(id as string), ...kept };
    },
    'groups.save': (p) => p,
    ...answers,
  });
  const closed: string[] = [];
  const actions = createHostActions({ store, call: core.call, tabs: () => tabs, closeTab: (id) => closed.push(id) });
  return { store, core, actions, closed };
}

describe('host actions', () => {
  it('renames a group: look under the new name, old name deleted, then each host moved', async () => {
    const { store, core, actions } = setup({
      hosts: [host('a', { group: 'Старое' }), host('b', { group: 'Другое' }), host('c', { group: 'Старое', proxyMode: 'fixed', proxyId: 'p1' })],
      groups: [{ name: 'Старое', icon: 'star', color: '#389e0d' }],
    });
    await actions.renameGroup('Старое', 'Новое');
    expect(core.calls.map(([m, p]) => [m, (p as { name?: string; id?: string })?.name ?? (p as { id: string }).id])).toEqual([
      ['groups.save', 'Новое'], ['groups.delete', 'Старое'], ['hosts.update', 'a'], ['hosts.update', 'c'],
    ]);
    expect(core.calls[0]?.[1]).toEqual({ name: 'Новое', icon: 'star', color: '#389e0d' });
    expect(core.calls[3]?.[1]).toMatchObject({ id: 'c', group: 'Новое', proxyMode: 'fixed', proxyId: 'p1' });
    const s = store.get();
    expect(s.groups).toEqual([{ name: 'Новое', icon: 'star', color: '#389e0d' }]);
    expect(s.hosts.map((h) => h.group)).toEqual(['Новое', 'Другое', 'Новое']);
  });

  it('renaming a group without a stored look keeps its preset look', async () => {
    const { core, actions } = setup({ hosts: [host('a', { group: 'Личные' })] });
    await actions.renameGroup('Личные', 'Дом');
    expect(core.calls[0]).toEqual(['groups.save', { name: 'Дом', icon: 'home', color: '#531dab' }]);
  });

  it('removes a group from its hosts before deleting it', async () => {
    const { store, core, actions } = setup({
      hosts: [host('a', { group: 'G' }), host('b')],
      groups: [{ name: 'G', icon: 'star', color: '#389e0d' }],
    });
    await actions.removeGroup('G');
    expect(core.calls.map(([m]) => m)).toEqual(['hosts.update', 'groups.delete']);
    expect(core.calls[0]?.[1]).not.toHaveProperty('group');
    expect(store.get().groups).toEqual([]);
    expect(store.get().hosts[0]?.group).toBeUndefined();
  });

  it('deletes a host with its terminal tabs only', async () => {
    const term = (id: string, hostId: string | null): TerminalTab => ({ id, kind: 'terminal', hostId, title: id, sessionId: null, state: 'ready', error: null, cwd: null });
    const { store, core, actions, closed } = setup({
      hosts: [host('a'), host('b')],
      tabs: [term('t1', 'a'), term('t2', 'b'), term('t3', 'a'), { id: 'f1', kind: 'files', title: 'f', leftHostId: null, rightHostId: 'a', rightPath: null }],
    });
    await actions.deleteHost('a');
    expect(core.calls).toEqual([['hosts.delete', { id: 'a' }]]);
    expect(closed).toEqual(['t1', 't3']);
    expect(store.get().hosts.map((h) => h.id)).toEqual(['b']);
  });

  it('a failed delete changes nothing', async () => {
    const { store, actions, closed } = setup({ hosts: [host('a')] }, { 'hosts.delete': () => Promise.reject(new Error('Хост не найден')) });
    await expect(actions.deleteHost('a')).rejects.toThrow('Хост не найден');
    expect(store.get().hosts).toHaveLength(1);
    expect(closed).toEqual([]);
  });

  it('saves a password over the host fields, refuses a deleted host', async () => {
    const { core, actions } = setup({ hosts: [host('a', { authKind: 'agent', group: 'G', tags: ['t'] })] });
    await actions.saveHostPassword('a', 'admin', 's3cret');
    expect(core.calls).toEqual([['hosts.update', {
      id: 'a', name: 'a', hostname: 'a.example', port: 22, username: 'admin', protocol: 'sftp', authKind: 'password',
      group: 'G', tags: ['t'], proxyMode: 'off', password: 's3cret',
    }]]);
    await expect(actions.saveHostPassword('gone', 'x', 'y')).rejects.toThrow('хост удалён');
  });

  it('creates a host at the end and stores a group look in place', async () => {
    const { store, actions } = setup(
      { hosts: [host('a')], groups: [{ name: 'G', icon: 'folder', color: '#389e0d' }, { name: 'H', icon: 'folder', color: '#389e0d' }] },
      { 'hosts.create': (p) => ({ ...host('n'), ...p }) },
    );
    await actions.createHost(inputOf({ ...emptyForm(), name: 'new', hostname: 'n' }));
    expect(store.get().hosts.map((h) => h.name)).toEqual(['a', 'new']);
    await actions.saveGroupLook({ name: 'G', icon: 'star', color: '#c41d7f' });
    expect(store.get().groups).toEqual([{ name: 'G', icon: 'star', color: '#c41d7f' }, { name: 'H', icon: 'folder', color: '#389e0d' }]);
  });
});

describe('hosts area', () => {
  it('holds the current profile\'s hosts: a switch of profile empties the list and loads the new one', async () => {
    const app = createApp({
      rpc: new RpcClient(new FakeCore().factory),
      site: () => ({ desktop: false, local: undefined, protocol: 'http:', host: 'h' }),
      keys: memoryKeys(),
    });
    let listed = [host('a')];
    const call = (async (method: string) => (method === 'hosts.list' ? listed : [])) as Call;
    const area = createHostsArea(app, call);
    await app.loadProfileData();
    expect(area.store.get()).toMatchObject({ hosts: [host('a')], hostsLoaded: true });
    listed = [host('b')];
    app.dropProfileData();
    expect(area.store.get()).toEqual(initialHosts());
    await app.loadProfileData();
    expect(area.store.get().hosts.map((h) => h.id)).toEqual(['b']);
  });
});
