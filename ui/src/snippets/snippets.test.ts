import { describe, expect, it } from 'vitest';
import { createStore } from '../store/store';
import { initialSnippets, type SnippetsState } from './store';
import type { Snippet } from './types';
import { createSnippetActions } from './actions';
import { canSaveSnippet, formOfSnippet, groupSnippets, hotkeyHolder, searchSnippets, snippetInput, type SnippetForm } from './model';

const sn = (id: string, f: Partial<Snippet> = {}): Snippet => ({ id, title: id, command: `echo ${id}`, ...f });

describe('snippet form', () => {
  it.each<[Partial<SnippetForm>, object]>([
    [{ title: ' Логи ', command: '  tail -f x \n', group: '  ', hotkey: null }, { title: 'Логи', command: 'tail -f x' }],
    [{ title: 'a', command: 'b', group: ' Nginx ', hotkey: 3 }, { title: 'a', command: 'b', group: 'Nginx', hotkey: 3 }],
  ])('sends %j as %j', (f, input) => {
    expect(snippetInput({ ...formOfSnippet(null), ...f })).toEqual(input);
  });

  it.each<[Partial<SnippetForm>, boolean, boolean]>([
    [{ title: 'a', command: 'b' }, false, true],
    [{ title: ' ', command: 'b' }, false, false],
    [{ title: 'a', command: '\n ' }, false, false],
    [{ title: 'a', command: 'b' }, true, false],
  ])('%j saving=%s → %s', (f, saving, ok) => {
    expect(canSaveSnippet({ ...formOfSnippet(null), ...f }, saving)).toBe(ok);
  });

  it('reads a stored snippet, keeping only hotkeys 1 to 9', () => {
    expect(formOfSnippet(sn('a', { group: 'G', hotkey: 4 }))).toEqual({ title: 'a', command: 'echo a', group: 'G', hotkey: 4 });
    expect(formOfSnippet(sn('a', { hotkey: 0 })).hotkey).toBeNull();
  });

  it('names the snippet that would lose its hotkey', () => {
    const list = [sn('a', { hotkey: 3 }), sn('b')];
    expect(hotkeyHolder(list, 3, 'b')?.id).toBe('a');
    expect(hotkeyHolder(list, 3, 'a')).toBeNull();
    expect(hotkeyHolder(list, null, 'b')).toBeNull();
  });
});

describe('snippet list', () => {
  const list = [sn('1', { title: 'Логи nginx', group: 'Nginx' }), sn('2', { command: 'sudo SYSTEMCTL restart x' }), sn('3', { group: 'Базы' })];

  it('searches titles and commands, any case', () => {
    expect(searchSnippets(list, ' systemctl ').map((s) => s.id)).toEqual(['2']);
    expect(searchSnippets(list, 'ЛОГИ').map((s) => s.id)).toEqual(['1']);
    expect(searchSnippets(list, '')).toHaveLength(3);
  });

  it('groups by name in Russian order, none under its title', () => {
    expect(groupSnippets(list).map((g) => [g.group, g.snippets.map((s) => s.id)])).toEqual([['Базы', ['3']], [null, ['2']], ['Nginx', ['1']]]);
  });
});

describe('snippet actions', () => {
  function setup(failOn?: string) {
    const store = createStore<SnippetsState>({ ...initialSnippets(), snippets: [sn('a'), sn('b')] });
    const log: string[] = [];
    let n = 0;
    const call = async <T,>(method: string, params?: unknown): Promise<T> => {
      log.push(`${method} ${JSON.stringify(params)}`);
      if (method === 'snippets.create' && (params as { title: string }).title === failOn) throw new Error('База занята');
      return { id: `n${++n}`, ...(params as object) } as T;
    };
    const actions = createSnippetActions({ store, call, loadSnippets: async () => void log.push('load') });
    return { store, actions, log };
  }

  it('reloads after create and update, removes in place after delete', async () => {
    const { store, actions, log } = setup();
    await actions.createSnippet({ title: 't', command: 'c', hotkey: 3 });
    await actions.updateSnippet('a', { title: 't', command: 'c' });
    await actions.deleteSnippet('a');
    expect(log).toEqual([
      'snippets.create {"title":"t","command":"c","hotkey":3}', 'load',
      'snippets.update {"id":"a","title":"t","command":"c"}', 'load',
      'snippets.delete {"id":"a"}',
    ]);
    expect(store.get().snippets.map((s) => s.id)).toEqual(['b']);
  });

  it('adds catalogue commands under the pack title and stops at the first failure', async () => {
    const { actions, log } = setup('второй');
    const items = [
      { title: 'первый', command: 'a', risk: 'read' as const, keywords: [] },
      { title: 'второй', command: 'b', risk: 'read' as const, keywords: [] },
      { title: 'третий', command: 'c', risk: 'read' as const, keywords: [] },
    ];
    await expect(actions.addFromCatalog({ title: 'Nginx' }, items)).rejects.toThrow('База занята');
    expect(log).toEqual(['snippets.create {"title":"первый","command":"a","group":"Nginx"}', 'load', 'snippets.create {"title":"второй","command":"b","group":"Nginx"}']);
  });
});
