import { describe, expect, it } from 'vitest';
import { clockTime, dayTitle, groupHistory, remoteGroup, type HistoryEntry } from './history';

const hosts = [{ id: 'h1', name: 'web' }, { id: 'h2', name: 'db' }];

// Local times, so the titles follow the machine's calendar whatever its zone.
const local = (y: number, m: number, d: number, hh = 12, mm = 0) => new Date(y, m - 1, d, hh, mm);
const entry = (id: number, hostId: string, at: Date, command = `cmd${id}`): HistoryEntry => ({ id, hostId, command, at: at.toISOString() });

describe('history groups', () => {
  it.each([
    [local(2025, 3, 14, 0, 1), 'Сегодня'],
    [local(2025, 3, 13, 23, 59), 'Вчера'],
    [local(2025, 3, 12), '12 марта'],
    [local(2024, 12, 31), '31 декабря'],
  ])('day title of %s', (at, want) => {
    expect(dayTitle(at, local(2025, 3, 14, 22, 0))).toBe(want);
  });

  it('groups runs of the same day and host, newest first', () => {
    const now = local(2025, 3, 14, 18, 0);
    const groups = groupHistory([
      entry(5, 'h1', local(2025, 3, 14, 12, 5), 'uptime'),
      entry(4, 'h1', local(2025, 3, 14, 12, 0)),
      entry(3, 'local', local(2025, 3, 14, 11, 0)),
      entry(2, 'h1', local(2025, 3, 14, 10, 0)),
      entry(1, 'gone', local(2025, 3, 13, 12, 0)),
    ], hosts, now);
    expect(groups.map((g) => [g.title, g.items.length])).toEqual([
      ['Сегодня · web', 2],
      ['Сегодня · Этот компьютер', 1],
      ['Сегодня · web', 1],
      ['Вчера · удалённый хост', 1],
    ]);
    expect(groups[0]?.items[0]).toMatchObject({ command: 'uptime', time: '12:05' });
  });

  it('splits by UTC date even inside one local day', () => {
    const a = new Date(Date.UTC(2025, 2, 14, 0, 10));
    const b = new Date(Date.UTC(2025, 2, 13, 23, 50));
    const groups = groupHistory([entry(2, 'h2', a), entry(1, 'h2', b)], hosts, a);
    expect(groups).toHaveLength(2);
  });

  it('shows the host shell history as one group named by its file', () => {
    const entries = [
      { command: 'git pull', at: 1_700_000_000, source: '/home/u/.zsh_history' },
      { command: 'ls', source: '/home/u/.bash_history' },
      { command: 'Git log', source: '/home/u/.bash_history' },
    ];
    const all = remoteGroup(entries, '');
    expect(all?.title).toBe('Оболочка хоста · .zsh_history');
    expect(all?.items.map((i) => i.time)).toEqual([clockTime(new Date(1_700_000_000_000)), '', '']);
    const found = remoteGroup(entries, ' GIT ');
    expect(found?.items.map((i) => i.command)).toEqual(['git pull', 'Git log']);
    expect(remoteGroup(entries, 'nothing')).toBeNull();
  });
});
