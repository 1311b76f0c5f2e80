import { describe, expect, it } from 'vitest';
import {
  clickColumn, deleteQuestion, initialMode, NOTHING, octalDigits, octalText, parseOctal, permBit, permsTitle, rwxText, selectReducer,
  sortEntries, toggleBit, type FileSelection, type SelectAction, type SortOrder,
} from './model';
import { applyEvent, conflictQuestion, flowOf, transferReason, percentOf, runBatch, scopesFor, type BatchDeps, type ConflictDecision, type TransferItem, type TransferRow } from './batch';
import type { ExistsAnswer, FileEntry, TransferEnd } from './types';
import { progressText } from './queue';

const e = (name: string, kind: FileEntry['kind'], size = 0, modified?: number): FileEntry => ({ name, kind, size, modified });

describe('sort', () => {
  const list = [e('б.txt', 'file', 30, 300), e('Я', 'dir'), e('а.txt', 'file', 10), e('в.log', 'file', 20, 100), e('ё', 'dir', 0, 50)];
  it.each<[string, SortOrder, string[]]>([
    ['by name, Russian collation, folders first', { column: 'name', asc: true }, ['ё', 'Я', 'а.txt', 'б.txt', 'в.log']],
    ['by name descending keeps folders first', { column: 'name', asc: false }, ['Я', 'ё', 'в.log', 'б.txt', 'а.txt']],
    ['by size', { column: 'size', asc: true }, ['ё', 'Я', 'а.txt', 'в.log', 'б.txt']],
    ['by time, a missing time as 0', { column: 'modified', asc: true }, ['Я', 'ё', 'а.txt', 'в.log', 'б.txt']],
    ['by time descending', { column: 'modified', asc: false }, ['ё', 'Я', 'б.txt', 'в.log', 'а.txt']],
  ])('%s', (_l, order, names) => {
    expect(sortEntries(list, order).map((x) => x.name)).toEqual(names);
  });
  it.each<[SortOrder, 'name' | 'size', SortOrder]>([
    [{ column: 'name', asc: true }, 'name', { column: 'name', asc: false }],
    [{ column: 'name', asc: false }, 'size', { column: 'size', asc: true }],
  ])('clicking a column', (from, col, to) => expect(clickColumn(from, col)).toEqual(to));
});

describe('selection', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const sel = (names: string[], anchor: string | null): FileSelection => ({ names: new Set(names), anchor });
  const click = (name: string, mods: { toggle?: boolean; range?: boolean } = {}): SelectAction => ({ kind: 'click', name, toggle: !!mods.toggle, range: !!mods.range, order });
  it.each<[string, FileSelection, SelectAction, string[], string | null]>([
    ['a click selects one', sel(['a', 'b'], 'a'), click('c'), ['c'], 'c'],
    ['Ctrl toggles one on', sel(['a'], 'a'), click('c', { toggle: true }), ['a', 'c'], 'c'],
    ['Ctrl toggles one off', sel(['a', 'c'], 'a'), click('a', { toggle: true }), ['c'], 'a'],
    ['Shift selects the range from the anchor', sel(['b'], 'b'), click('d', { range: true }), ['b', 'c', 'd'], 'b'],
    ['Shift backwards', sel(['d'], 'd'), click('b', { range: true }), ['b', 'c', 'd'], 'd'],
    ['Shift+Ctrl adds the range', sel(['a', 'e'], 'c'), click('d', { range: true, toggle: true }), ['a', 'e', 'c', 'd'], 'c'],
    ['Shift without an anchor is a click', NOTHING, click('c', { range: true }), ['c'], 'c'],
    ['all', NOTHING, { kind: 'all', order }, order, 'a'],
    ['clear', sel(['a'], 'a'), { kind: 'clear' }, [], null],
    ['a press on a selected entry keeps the selection', sel(['a', 'b'], 'a'), { kind: 'press', name: 'b' }, ['a', 'b'], 'a'],
    ['a press elsewhere selects that one', sel(['a', 'b'], 'a'), { kind: 'press', name: 'd' }, ['d'], 'd'],
  ])('%s', (_l, start, action, names, anchor) => {
    const next = selectReducer(start, action);
    expect([...next.names]).toEqual(names);
    expect(next.anchor).toBe(anchor);
  });
});

describe('permissions', () => {
  it.each<[string, string]>([['0755', '0755'], ['7558', '755'], ['12345', '1234'], ['8x9', ''], ['6a4-4', '644']])('octal field keeps %j as %j', (typed, kept) => {
    expect(octalDigits(typed)).toBe(kept);
  });
  it.each<[string, number | null]>([['755', 0o755], ['0644', 0o644], ['', null], ['4755', 0o4755]])('reads %j', (t, m) => expect(parseOctal(t)).toBe(m));
  it.each<[number, string, string]>([[0o755, '755', 'rwxr-xr-x'], [0o644, '644', 'rw-r--r--'], [0o600, '600', 'rw-------'], [0o7, '007', '------rwx'], [0o4755, '4755', 'rwxr-xr-x']])(
    'mode %o reads %j and %j', (mode, oct, rwx) => {
      expect(octalText(mode)).toBe(oct);
      expect(rwxText(mode)).toBe(rwx);
    },
  );
  it.each<[number, 0 | 1 | 2, 'r' | 'w' | 'x', number]>([[0o644, 0, 'x', 0o744], [0o644, 2, 'r', 0o640], [0o755, 1, 'w', 0o775]])(
    'box toggles %o', (mode, who, what, next) => expect(toggleBit(mode, permBit(who, what))).toBe(next),
  );
  it.each<[Pick<FileEntry, 'kind' | 'mode'>, number]>([[{ kind: 'dir' }, 0o755], [{ kind: 'file' }, 0o644], [{ kind: 'file', mode: 0o600 }, 0o600], [{ kind: 'dir', mode: 0o40700 }, 0o700]])(
    'initial mode of %j', (entry, mode) => expect(initialMode(entry)).toBe(mode),
  );
  it('titles', () => {
    expect(permsTitle([{ name: 'a.sh' }])).toBe('Права: a.sh');
    expect(permsTitle([{ name: 'a' }, { name: 'b' }, { name: 'c' }])).toBe('Права: 3 объекта');
    expect(permsTitle(Array(5).fill({ name: 'x' }))).toBe('Права: 5 объектов');
  });
});

describe('delete question', () => {
  it.each<[string, Pick<FileEntry, 'name' | 'kind'>[], string, string]>([
    ['a folder', [{ name: 'www', kind: 'dir' }], 'Удалить www?', 'Папка будет удалена вместе со всем содержимым.'],
    ['a file', [{ name: 'a.txt', kind: 'file' }], 'Удалить a.txt?', 'Файл будет удалён без возможности вернуть.'],
    ['files', [{ name: 'a', kind: 'file' }, { name: 'b', kind: 'file' }], 'Удалить 2?', 'a, b — вернуть будет нельзя.'],
    ['with a folder', [{ name: 'a', kind: 'file' }, { name: 'd', kind: 'dir' }], 'Удалить 2?', 'a, d — вернуть будет нельзя. Папки удалятся со всем содержимым.'],
  ])('%s', (_l, entries, title, text) => expect(deleteQuestion(entries)).toEqual({ title, text }));
});

describe('batch runner', () => {
  const item = (name: string): TransferItem => ({ name, size: 10, end: { path: `/src/${name}` } });

  /** A fake core: `present` names exist at the destination, `broken` ones fail to start,
   *  `askWith` answers the dialog in turn. */
  function fake(present: string[], answers: (ConflictDecision | null)[], opts: { broken?: string[]; existsFails?: boolean; memory?: 'skip' | 'overwrite' | null } = {}) {
    const log: string[] = [];
    const memory = { action: opts.memory ?? null };
    const deps: BatchDeps = {
      exists: async (end: TransferEnd): Promise<ExistsAnswer> => {
        if (opts.existsFails) throw new Error('нет связи');
        return { exists: present.some((n) => end.path.endsWith(`/${n}`)) };
      },
      start: async (from, to) => {
        const name = from.path.split('/').pop()!;
        if (opts.broken?.includes(name)) throw new Error('нет доступа');
        log.push(`start ${from.path} -> ${to.sessionId ?? 'local'}:${to.path}`);
        return { transferId: `t-${name}` };
      },
      ask: async (c) => {
        log.push(`ask ${c.item.name} of ${c.count}`);
        return answers.shift() ?? null;
      },
      memory,
      started: (it, id) => log.push(`row ${it.name} ${id}`),
      failed: (it, msg) => log.push(`error ${it.name}: ${msg}`),
      skipped: (it) => log.push(`skip ${it.name}`),
    };
    return { deps, log, memory };
  }

  type Opts = { broken?: string[]; existsFails?: boolean; memory?: 'skip' | 'overwrite' | null };
  it.each<[string, string[], string[], (ConflictDecision | null)[], Opts, string[], string[]]>([
    ['nothing clashes: all start', ['a', 'b'], [], [], {}, ['a', 'b'], []],
    ['a clash asked once and skipped', ['a', 'b'], ['a'], [{ action: 'skip', scope: 'once' }], {}, ['b'], ['ask a of 2']],
    ['asked per item with "once"', ['a', 'b'], ['a', 'b'], [{ action: 'overwrite', scope: 'once' }, { action: 'skip', scope: 'once' }], {}, ['a'], ['ask a of 2', 'ask b of 2']],
    ['"batch" skip holds for the rest', ['a', 'b', 'c'], ['a', 'b', 'c'], [{ action: 'skip', scope: 'batch' }], {}, [], ['ask a of 3']],
    ['"batch" overwrite holds for the rest', ['a', 'b', 'c'], ['a', 'b', 'c'], [{ action: 'overwrite', scope: 'batch' }], {}, ['a', 'b', 'c'], ['ask a of 3']],
    ['closing the dialog skips that item only', ['a', 'b', 'c'], ['a', 'b'], [null, { action: 'overwrite', scope: 'once' }], {}, ['b', 'c'], ['ask a of 3', 'ask b of 3']],
    ['a remembered session decision asks nothing', ['a', 'b', 'c'], ['a', 'b'], [], { memory: 'skip' }, ['c'], []],
    ['a failed look counts as absent', ['a', 'b'], ['a'], [], { existsFails: true }, ['a', 'b'], []],
    ['a failure to start lets the rest go on', ['a', 'b', 'c'], [], [], { broken: ['b'] }, ['a', 'c'], []],
  ])('%s', async (_l, names, present, answers, opts, startedNames, asked) => {
    const { deps, log } = fake(present, answers, opts);
    const got = await runBatch(names.map(item), { sessionId: 's1', path: '/dst' }, deps);
    expect(got).toEqual(startedNames);
    expect(log.filter((l) => l.startsWith('ask'))).toEqual(asked);
    for (const name of startedNames) expect(log).toContain(`start /src/${name} -> s1:/dst/${name}`);
    for (const name of opts.broken ?? []) expect(log).toContain(`error ${name}: нет доступа`);
    // every item left out is reported as skipped, and only those
    const left = names.filter((n) => !startedNames.includes(n) && !(opts.broken ?? []).includes(n));
    expect(log.filter((l) => l.startsWith('skip'))).toEqual(left.map((n) => `skip ${n}`));
  });

  it('a "session" decision is kept by the tab for later batches', async () => {
    const { deps, log, memory } = fake(['a'], [{ action: 'skip', scope: 'session' }]);
    expect(await runBatch([item('a')], { path: '/dst' }, deps)).toEqual([]);
    expect(memory.action).toBe('skip');
    expect(await runBatch([item('a'), item('b')], { path: '/dst' }, deps)).toEqual(['b']);
    expect(log.filter((l) => l.startsWith('ask'))).toHaveLength(1);
    expect(log).toContain('start /src/b -> local:/dst/b');
  });
});

describe('queue', () => {
  const row = (f: Partial<TransferRow> = {}): TransferRow => ({ id: 't1', name: 'a', flow: 'upload', transferred: 0, total: 100, speed: 0, file: null, state: 'running', message: null, ...f });
  it.each<[boolean, boolean, string]>([[true, false, 'upload'], [false, true, 'download'], [true, true, 'across'], [false, false, 'across']])(
    'flow from local %s to local %s', (a, b, flow) => expect(flowOf(a, b)).toBe(flow),
  );
  it.each<[string, { key: string; path: string; ready: boolean }, { key: string; path: string; ready: boolean }, string | null]>([
    ['two sessions, same folder', { key: 's1', path: '/srv', ready: true }, { key: 's2', path: '/srv', ready: true }, null],
    ['one session, two folders', { key: 's1', path: '/srv', ready: true }, { key: 's1', path: '/var', ready: true }, null],
    ['the same host and folder', { key: 's1', path: '/srv', ready: true }, { key: 's1', path: '/srv', ready: true }, 'Обе панели смотрят в одну и ту же папку'],
    ['both local, same folder', { key: 'local', path: '/home/me', ready: true }, { key: 'local', path: '/home/me', ready: true }, 'Обе панели смотрят в одну и ту же папку'],
    ['the other not ready', { key: 'local', path: '/a', ready: true }, { key: 'pending-h1', path: '', ready: false }, 'Вторая панель ещё не готова'],
  ])('transfer between panes: %s', (_l, a, b, reason) => expect(transferReason(a, b)).toBe(reason));
  it.each<[number, number, number]>([[0, 0, 0], [50, 100, 50], [1, 3, 33], [150, 100, 100]])('percent %i of %i', (t, total, p) => expect(percentOf({ transferred: t, total })).toBe(p));
  it('events update their row only', () => {
    let rows = [row(), row({ id: 't2' })];
    rows = applyEvent(rows, { event: 'transfer.progress', transferId: 't1', transferred: 40, total: 200, bytesPerSecond: 10, file: 'x.bin' });
    expect(rows[0]).toMatchObject({ transferred: 40, total: 200, speed: 10, file: 'x.bin' });
    expect(rows[1]).toEqual(row({ id: 't2' }));
    rows = applyEvent(rows, { event: 'transfer.done', transferId: 't1' });
    expect(rows[0]).toMatchObject({ state: 'done', file: null });
    rows = applyEvent(rows, { event: 'transfer.error', transferId: 't2', message: 'передача отменена' });
    expect(rows[1]).toMatchObject({ state: 'error', message: 'передача отменена' });
  });
  it.each<[string, { file: string | null; transferred: number; total: number; speed: number }, string]>([
    ['all known', { file: 'a/b.txt', transferred: 1536, total: 3 * 1024 * 1024, speed: 2048 }, 'a/b.txt · 1.5 КБ из 3.0 МБ · 2.0 КБ/с'],
    ['no file, no speed yet', { file: null, transferred: 0, total: 100, speed: 0 }, '0 Б из 100 Б'],
  ])('progress text: %s', (_l, r, text) => expect(progressText(r)).toBe(text));

  it('conflict texts and scopes', () => {
    expect(conflictQuestion(1)).toBe('Перезаписать его или пропустить?');
    expect(conflictQuestion(3)).toContain('всего переносится 3 файла,');
    expect(conflictQuestion(5)).toContain('всего переносится 5 файлов,');
    expect(scopesFor(1)).toEqual(['once', 'session']);
    expect(scopesFor(2)).toEqual(['once', 'batch', 'session']);
  });
});
