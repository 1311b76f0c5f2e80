import { describe, expect, it } from 'vitest';
import type { Snippet } from '../rpc/records';
import { catalogMatches, ownMatches, parseSideView, type CatalogHit } from './sidePanel';

const snippet = (id: string, title: string, command: string, group: string | null = null): Snippet => ({ id, title, command, group });

const catalog: CatalogHit[] = [
  { id: 'lib:nginx:1', title: 'Проверить конфиг', command: 'sudo nginx -t' },
  { id: 'lib:docker:6', title: 'Сколько занято на диске', command: 'docker system df' },
  { id: 'lib:health:0', title: 'Свободное место', command: 'df -h' },
];
const search = (query: string, limit: number) => catalog.filter((c) => c.title.toLowerCase().includes(query.trim().toLowerCase())).slice(0, limit);

describe('side panel', () => {
  it.each([
    ['history', 'history'],
    ['assistant', 'assistant'],
    ['snippets', 'snippets'],
    ['files', 'snippets'],
    [null, 'snippets'],
  ])('stored view %j opens %s', (stored, want) => {
    expect(parseSideView(stored)).toBe(want);
  });

  it('finds own snippets by title, command or group', () => {
    const own = [snippet('1', 'Логи', 'journalctl -f', 'Сервисы'), snippet('2', 'Диск', 'df -h')];
    expect(ownMatches(own, ' сервис').map((s) => s.id)).toEqual(['1']);
    expect(ownMatches(own, 'DF').map((s) => s.id)).toEqual(['2']);
    expect(ownMatches(own, '')).toHaveLength(2);
  });

  it('offers catalogue commands the user does not have, judged by the normalised command', () => {
    const own = [snippet('1', 'nginx', '  SUDO   nginx\t-t ')];
    expect(catalogMatches(search, own, 'о').map((c) => c.id)).toEqual(['lib:docker:6', 'lib:health:0']);
  });

  it('offers the catalogue on an empty search only to a user without snippets', () => {
    expect(catalogMatches(search, [], '')).toHaveLength(3);
    expect(catalogMatches(search, [snippet('1', 'x', 'uptime')], '')).toEqual([]);
  });
});
