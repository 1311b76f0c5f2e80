import { describe, expect, it } from 'vitest';
import { SERVICES, SHELVES } from './catalog';
import {
  cardState, emptyRuleForm, formValid, freePort, inputOfForm, ownPort, pickService, portDigits, searchRules, shelfCounts, shelfOf,
  sshPreview, summaryText, validPort, type ForwardRule,
} from './model';
import { filterEntries, moveMark } from '../base/searchPick';

function rule(fields: Partial<ForwardRule> = {}): ForwardRule {
  return {
    id: 'r1', hostId: 'h1', label: '', bindAddr: '127.0.0.1', bindPort: 15432, destHost: '127.0.0.1', destPort: 5432,
    running: false, live: 0, served: 0, bytes: 0, ...fields,
  };
}

describe('catalogue', () => {
  it('has 27 services on the four named shelves, and the fallback shelf last', () => {
    expect(SERVICES).toHaveLength(27);
    expect(SHELVES.map((s) => s.id)).toEqual(['db', 'ai', 'watch', 'infra', 'other']);
  });
});

describe('shelf of a rule', () => {
  it.each<[string, string, number, string]>([
    ['the label names the service, any case and blanks', '  docker REGISTRY ', 5000, 'infra'],
    ['port 5000 without a label is the first entry on it', '', 5000, 'ai'],
    ['a free label on a catalogue port goes by the port', 'наша база', 5432, 'db'],
    ['a label wins over the port', 'Grafana', 5432, 'watch'],
    ['an unknown port with a free label', 'своё', 12345, 'other'],
  ])('%s', (_l, label, destPort, shelf) => {
    expect(shelfOf({ label, destPort })).toBe(shelf);
  });

  it('counts only the shelves that hold rules, in shelf order', () => {
    const rules = [rule({ destPort: 12345 }), rule({ destPort: 3000 }), rule({ destPort: 5432 }), rule({ destPort: 6379 })];
    expect(shelfCounts(rules)).toEqual([{ id: 'db', count: 2 }, { id: 'watch', count: 1 }, { id: 'other', count: 1 }]);
  });
});

describe('ports', () => {
  it.each<[string, boolean]>([['1', true], ['65535', true], ['0', false], ['65536', false], ['080', true], ['12a', false], ['', false], ['123456', false]])(
    'valid port %j → %s', (text, ok) => expect(validPort(text)).toBe(ok),
  );

  it.each<[string, string]>([['5a4-3 2', '5432'], ['1234567', '12345'], ['abc', '']])('field keeps %j as %j', (typed, kept) => {
    expect(portDigits(typed)).toBe(kept);
  });

  it.each<[string, number, number[], number]>([
    ['free at once', 5432, [], 5432],
    ['5432 and 15432 taken', 5432, [5432, 15432], 25432],
    ['every shift taken or out of range gives the port itself', 60000, [60000], 60000],
    ['a shift that lands out of range', 50000, [50000, 60000], 50000],
    ['last shift in range', 45535, [45535, 55535], 65535],
  ])('%s', (_l, p, taken, expected) => {
    expect(freePort(p, taken.map((bindPort) => ({ bindPort })))).toBe(expected);
  });
});

describe('rule form', () => {
  const rules = [{ bindPort: 5432 }, { bindPort: 15432 }];

  it.each<[string, Partial<ReturnType<typeof emptyRuleForm>>, number, string | null, { label: string; bindPort: string; destPort: string }]>([
    ['PostgreSQL on an empty form', {}, 5432, 'PostgreSQL', { label: 'PostgreSQL', bindPort: '25432', destPort: '5432' }],
    ['a valid listening port stays', { bindPort: '7000' }, 5432, 'PostgreSQL', { label: 'PostgreSQL', bindPort: '7000', destPort: '5432' }],
    ['a typed label stays', { label: 'база' }, 6379, 'Redis', { label: 'база', bindPort: '6379', destPort: '6379' }],
    ['an own number sets no label', {}, 4444, null, { label: '', bindPort: '4444', destPort: '4444' }],
    ['an invalid listening port is replaced', { bindPort: '0' }, 3000, 'Grafana', { label: 'Grafana', bindPort: '3000', destPort: '3000' }],
  ])('%s', (_l, start, port, title, expected) => {
    const f = pickService({ ...emptyRuleForm('h1'), ...start }, port, title, rules);
    expect({ label: f.label, bindPort: f.bindPort, destPort: f.destPort }).toEqual(expected);
  });

  it.each<[string, number | null]>([['4444', 4444], ['5432', null], [' 70000', null], ['x', null]])('own number of %j', (text, n) => {
    expect(ownPort(text)).toBe(n);
  });

  it('is valid with a label, a known host, a target and both ports; saves trimmed numbers', () => {
    const hosts = [{ id: 'h1' }];
    const f = { ...emptyRuleForm('h1'), label: ' pg ', destHost: ' db.local ', bindPort: '15432', destPort: '5432' };
    expect(formValid(f, hosts)).toBe(true);
    expect(formValid({ ...f, hostId: 'gone' }, hosts)).toBe(false);
    expect(formValid({ ...f, label: '  ' }, hosts)).toBe(false);
    expect(formValid({ ...f, destPort: '0' }, hosts)).toBe(false);
    expect(inputOfForm(f)).toEqual({ hostId: 'h1', label: 'pg', bindAddr: '127.0.0.1', bindPort: 15432, destHost: 'db.local', destPort: 5432 });
    expect(inputOfForm({ ...f, id: 'r9' }).id).toBe('r9');
  });

  it.each<[string, { bindAddr: string; bindPort: string; destHost: string; destPort: string }, Parameters<typeof sshPreview>[1], string[]]>([
    ['with a host', { bindAddr: '127.0.0.1', bindPort: '15432', destHost: 'db', destPort: '5432' }, { username: 'root', hostname: 'srv.example', port: 22, origin: null },
      ['ssh', '-L 127.0.0.1:15432:db:5432', 'root@srv.example']],
    ['a host on another port', { bindAddr: '127.0.0.1', bindPort: '3000', destHost: 'localhost', destPort: '3000' }, { username: 'deploy', hostname: '10.0.0.7', port: 2222, origin: null },
      ['ssh', '-L 127.0.0.1:3000:localhost:3000', '-p 2222', 'deploy@10.0.0.7']],
    ['the whole network, a device', { bindAddr: '0.0.0.0', bindPort: '8080', destHost: '10.0.0.5', destPort: '80' }, { username: 'me', hostname: 'x', port: 22, origin: 'peer' },
      ['ssh', '-L 0.0.0.0:8080:10.0.0.5:80', 'me@своё устройство']],
    ['the host gone', { bindAddr: '127.0.0.1', bindPort: '1', destHost: 'a', destPort: '2' }, null, ['ssh', '-L 127.0.0.1:1:a:2', 'сервер']],
  ])('preview %s: each option with its value is one word', (_l, f, host, text) => {
    expect(sshPreview(f, host)).toEqual(text);
  });
});

describe('texts', () => {
  it.each<[string, ForwardRule[] | null, string]>([
    ['before the first answer', null, 'читаю правила…'],
    ['no rules', [], 'правил нет'],
    ['one rule, none running', [rule()], '1 правило, работают 0 · туннели поднимаются вручную и живут, пока открыт Orvanel'],
    ['three rules, one running with 2', [rule({ running: true, live: 2 }), rule(), rule()], '3 правила, работают 1 · 2 соединения прямо сейчас'],
    ['five rules, connections summed over running ones', [...Array(3)].map(() => rule({ running: true, live: 7 })).concat([rule({ live: 9 }), rule()]), '5 правил, работают 3 · 21 соединение прямо сейчас'],
    ['eleven rules, one running with 5', [rule({ running: true, live: 5 }), ...Array(10).fill(rule())], '11 правил, работают 1 · 5 соединений прямо сейчас'],
  ])('summary: %s', (_l, rules, text) => {
    expect(summaryText(rules)).toBe(text);
  });

  it.each<[string, Partial<ForwardRule>, ReturnType<typeof cardState>]>([
    ['error first', { running: true, error: 'порт занят' }, { tone: 'err', text: 'порт занят' }],
    ['running', { running: true, live: 1, bytes: 2048, served: 4 }, { tone: 'on', text: '1 соединение', detail: '2.0 КБ · всего 4' }],
    ['off', {}, { tone: 'off', text: 'Выключено' }],
  ])('card: %s', (_l, fields, state) => {
    expect(cardState(rule(fields))).toEqual(state);
  });

  it('search joins label, listening port, target and host name', () => {
    const hosts = [{ id: 'h1', name: 'Прод' }];
    const rules = [rule({ id: 'a', label: 'PG', bindPort: 15432 }), rule({ id: 'b', label: 'web', bindPort: 8080, destHost: 'Intra.local', destPort: 80, hostId: 'gone' })];
    const ids = (q: string) => searchRules(rules, q, hosts).map((r) => r.id);
    expect(ids(' прод ')).toEqual(['a']);
    expect(ids('intra')).toEqual(['b']);
    expect(ids('15432')).toEqual(['a']);
    expect(ids('')).toEqual(['a', 'b']);
  });
});

describe('searchable picker', () => {
  const entries = [
    { key: 'a', value: 1, title: 'PostgreSQL', note: 'psql', tail: '5432' },
    { key: 'b', value: 2, title: 'Redis', note: 'кеши', tail: '6379', keywords: ['queue'] },
  ];
  it.each<[string, string, string[]]>([
    ['empty query keeps all', '', ['a', 'b']],
    ['title, any case', 'POST', ['a']],
    ['note', 'кеш', ['b']],
    ['tail', '637', ['b']],
    ['keywords', 'queue', ['b']],
    ['nothing', 'zzz', []],
  ])('%s', (_l, q, keys) => {
    expect(filterEntries(entries, q).map((e) => e.key)).toEqual(keys);
  });
  it('puts the free entry first', () => {
    const free = (t: string) => (/^\d+$/.test(t) ? { key: 'own', value: 0, title: t } : null);
    expect(filterEntries(entries, '63', free).map((e) => e.key)).toEqual(['own', 'b']);
  });
  it.each<[number, number, 'ArrowUp' | 'ArrowDown', number]>([[-1, 3, 'ArrowDown', 0], [2, 3, 'ArrowDown', 0], [0, 3, 'ArrowUp', 2], [-1, 3, 'ArrowUp', 2], [1, 3, 'ArrowUp', 0], [0, 0, 'ArrowDown', -1]])(
    'mark %i of %i with %s → %i', (at, n, key, next) => expect(moveMark(at, n, key)).toBe(next),
  );
});
