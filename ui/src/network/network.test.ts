import { describe, expect, it } from 'vitest';
import {
  emptyDraft, exportFileName, exportText, groupByCountry, NOT_SETTINGS, NOTHING_ON, parseImport, passwordAllowed, proxyInput, splitBypass, transportText, tunnelError, vlessState,
  emptySysConfig, exitCandidates,
} from './model';
import type { Host } from '../rpc/records';
import type { Proxy, SysConfig, TunnelState } from './types';

const proxy = (label: string, country?: string, expiresAt?: string): Proxy => ({ id: label, label, protocol: 'socks5', host: 'h', port: 1, country, expiresAt });

describe('inventory order', () => {
  it.each([
    {
      name: 'countries by Russian collation, empty and blank ones together as "Без страны"',
      proxies: [proxy('a', 'Япония'), proxy('b', ' '), proxy('c', 'Германия'), proxy('d'), proxy('e', ' Австрия ')],
      want: [['Австрия', ['e']], ['Без страны', ['b', 'd']], ['Германия', ['c']], ['Япония', ['a']]],
    },
    {
      name: 'dated first by date text, undated after, equal dates by label; Cyrillic names before Latin',
      proxies: [proxy('zeta'), proxy('beta', 'NL', '2027-03-01'), proxy('alpha', 'NL', '2027-03-01'), proxy('gamma', 'NL', '2026-12-31'), proxy('delta', 'NL')],
      want: [['Без страны', ['zeta']], ['Нидерланды', ['gamma', 'alpha', 'beta', 'delta']]],
    },
    {
      name: 'undated ones by label',
      proxies: [proxy('в-прокси', 'RU'), proxy('а-прокси', 'RU'), proxy('б-прокси', 'RU')],
      want: [['Россия', ['а-прокси', 'б-прокси', 'в-прокси']]],
    },
    {
      name: 'codes by their country names, in either case and together with the name typed out; unknown codes as given',
      proxies: [proxy('a', 'nl'), proxy('b', 'Нидерланды'), proxy('c', 'de'), proxy('d', 'zz'), proxy('f', 'qm'), proxy('e', 'EU-West')],
      want: [['Германия', ['c']], ['Нидерланды', ['a', 'b']], ['EU-West', ['e']], ['qm', ['f']], ['zz', ['d']]],
    },
  ])('$name', ({ proxies, want }) => {
    expect(groupByCountry(proxies).map((g) => [g.country, g.proxies.map((p) => p.label)])).toEqual(want);
  });
});

describe('proxy form input', () => {
  it.each([
    { name: 'empty label is address and port', draft: { host: ' 10.0.0.1 ', port: '1080' }, want: { label: '10.0.0.1:1080', host: '10.0.0.1', port: 1080, tags: [], forgetSecret: false } },
    {
      name: 'trimmed optional fields, tags split at commas',
      draft: { host: 'p.example', port: '3128', protocol: 'http' as const, label: ' office ', username: ' u ', password: ' pw ', country: ' DE ', tags: 'a, b,,c ', expiresAt: ' 2027-01-01 ' },
      want: { label: 'office', protocol: 'http', host: 'p.example', port: 3128, username: 'u', password: ' pw ', country: 'DE', tags: ['a', 'b', 'c'], expiresAt: '2027-01-01', forgetSecret: false },
    },
    { name: 'forgetting the password', draft: { host: 'x', port: '1', forget: true }, want: { label: 'x:1', host: 'x', port: 1, tags: [], forgetSecret: true } },
  ])('$name', ({ draft, want }) => {
    expect(proxyInput({ ...emptyDraft(), ...draft })).toEqual({ protocol: 'socks5', ...want });
  });
});

describe('bypass split', () => {
  it.each([
    ['localhost, 127.0.0.1;*.local', ['localhost', '127.0.0.1', '*.local']],
    ['a\nb\n\n  c\t', ['a', 'b', 'c']],
    [' ;, \n', []],
    ['10.0.0.0/8 ,; example.com', ['10.0.0.0/8', 'example.com']],
  ])('%j', (text, want) => {
    expect(splitBypass(text)).toEqual(want);
  });
});

describe('settings file', () => {
  it.each([
    ['Wi-Fi', 'proxy-wi-fi.json'],
    ['USB 10/100  LAN', 'proxy-usb-10/100-lan.json'],
    ['Ethernet', 'proxy-ethernet.json'],
  ])('export name of %j', (service, want) => {
    expect(exportFileName(service)).toBe(want);
  });

  it('exports without passwords, two-space indented, and reads back what it wrote', () => {
    const c: SysConfig = { ...emptySysConfig(), http: { on: true, server: 'p', port: 3128, auth: true, username: 'u', password: 'secret' }, bypass: ['localhost'] };
    const text = exportText(c);
    expect(text).not.toContain('secret');
    expect(text).toContain('\n  "http": {\n    "on": true');
    expect(parseImport(text)).toEqual({ ...c, http: { ...c.http, password: '' } });
  });

  it.each([
    { name: 'not JSON', text: '{ nope', error: NOT_SETTINGS },
    { name: 'a list', text: '[]', error: NOT_SETTINGS },
    { name: 'a number', text: '7', error: NOT_SETTINGS },
    { name: 'null', text: 'null', error: NOT_SETTINGS },
    { name: 'all entries off', text: JSON.stringify({ http: { on: false, server: 'a', port: 1 }, https: { on: false }, socks: { on: 'yes' } }), error: NOTHING_ON },
    { name: 'no entries', text: '{}', error: NOTHING_ON },
  ])('refuses $name', ({ text, error }) => {
    expect(() => parseImport(text)).toThrow(error);
  });

  it.each([
    { name: 'odd fields fall back', entry: { on: true, server: 5, port: 70000, auth: 'true', username: null }, want: { on: true, server: '', port: 0, auth: false, username: '', password: '' } },
    { name: 'fractional port', entry: { on: true, server: 's', port: 8.5, auth: true, username: 'u' }, want: { on: true, server: 's', port: 0, auth: true, username: 'u', password: '' } },
    { name: 'password in the file is dropped', entry: { on: true, server: 's', port: 1, password: 'x' }, want: { on: true, server: 's', port: 1, auth: false, username: '', password: '' } },
  ])('imports an entry: $name', ({ entry, want }) => {
    const got = parseImport(JSON.stringify({ socks: entry, bypass: ['a', 3, 'b'] }));
    expect(got.socks).toEqual(want);
    expect(got.bypass).toEqual(['a', 'b']);
    expect(got.http.on).toBe(false);
  });
});

describe('system and tunnel texts', () => {
  it.each([
    ['windows', [false, false, false]],
    ['linux', [true, false, false]],
    ['macos', [true, true, true]],
  ] as const)('passwords on %s', (os, want) => {
    expect((['http', 'https', 'socks'] as const).map((k) => passwordAllowed(os, k))).toEqual(want);
  });

  it.each([
    [{ host: 'h', port: 1, transport: 'tcp', tls: false }, 'TCP'],
    [{ host: 'h', port: 1, transport: { ws: { path: '/ws' } }, tls: true }, 'WebSocket + TLS'],
  ] as const)('transport %j', (c, want) => {
    expect(transportText(c)).toBe(want);
  });

  it.each([
    [null, 'Выключен'],
    [{ ruleId: 'other', port: 5 }, 'Выключен'],
    [{ ruleId: 'r', port: 5, system: null }, 'порт 5'],
    [{ ruleId: 'r', port: 5, system: { service: 'Wi-Fi' } }, 'вся система, порт 5'],
  ])('state of a setting under tunnel %j', (tunnel, want) => {
    expect(vlessState({ id: 'r', kind: 'vless', name: 'x', config: {} }, tunnel)).toBe(want);
  });

  it.each([
    [null, null],
    [{ ruleId: 'r', port: 5 }, null],
    [{ ruleId: 'r', port: 5, error: '' }, null],
    [{ ruleId: 'r', port: 5, error: 42 }, null],
    [{ ruleId: 'r', port: 5, error: 'порт 5 больше не принимает подключения: Invalid argument' }, 'порт 5 больше не принимает подключения: Invalid argument'],
  ])('failure of tunnel %j', (tunnel, want) => {
    expect(tunnelError(tunnel as TunnelState | null)).toBe(want);
  });
});

describe('exit hosts', () => {
  const host = (name: string, protocol: 'sftp' | 'ftp' = 'sftp', origin?: string): Host => ({ id: name, name, hostname: 'h', port: 22, username: 'u', protocol, authKind: 'agent', tags: [], origin });
  it('leaves out FTP, puts own devices first, then by name', () => {
    const got = exitCandidates([host('яхта'), host('архив', 'ftp'), host('ноутбук', 'sftp', 'peer'), host('бастион'), host('альфа', 'sftp', 'peer')]);
    expect(got.map((h) => h.name)).toEqual(['альфа', 'ноутбук', 'бастион', 'яхта']);
  });
});
