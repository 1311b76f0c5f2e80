import type { Snippet } from './types';
import { byRussian } from '../lib/format';

export const NO_SNIPPET_GROUP = 'Без группы';

export interface SnippetInput {
  title: string;
  command: string;
  group?: string;
  hotkey?: number;
}

export interface SnippetForm {
  title: string;
  command: string;
  group: string;
  /** 1 to 9, or null for none. */
  hotkey: number | null;
}

export function formOfSnippet(s: Snippet | null | undefined, seed: Partial<SnippetForm> = {}): SnippetForm {
  return {
    title: s?.title ?? '',
    command: s?.command ?? '',
    group: s?.group ?? '',
    hotkey: typeof s?.hotkey === 'number' && s.hotkey >= 1 && s.hotkey <= 9 ? s.hotkey : null,
    ...seed,
  };
}

export function canSaveSnippet(f: SnippetForm, saving: boolean): boolean {
  return !saving && f.title.trim() !== '' && f.command.trim() !== '';
}

export function snippetInput(f: SnippetForm): SnippetInput {
  const input: SnippetInput = { title: f.title.trim(), command: f.command.trim() };
  const group = f.group.trim();
  if (group) input.group = group;
  if (f.hotkey !== null) input.hotkey = f.hotkey;
  return input;
}

/** The other snippet that holds a hotkey now and would lose it. */
export function hotkeyHolder(snippets: readonly Snippet[], hotkey: number | null, self: string | null): Snippet | null {
  if (hotkey === null) return null;
  return snippets.find((s) => s.hotkey === hotkey && s.id !== self) ?? null;
}

/** Own snippets whose title or command holds the text. */
export function searchSnippets(snippets: readonly Snippet[], text: string): Snippet[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...snippets];
  return snippets.filter((s) => s.title.toLowerCase().includes(q) || s.command.toLowerCase().includes(q));
}

/** Group names of the snippets (none as null) with counts, sorted by name. */
export function snippetGroups(snippets: readonly Snippet[]): { name: string | null; count: number }[] {
  const counts = new Map<string | null, number>();
  for (const s of snippets) {
    const g = s.group || null;
    counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  return [...counts.entries()]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => byRussian(a.name ?? NO_SNIPPET_GROUP, b.name ?? NO_SNIPPET_GROUP));
}

export function groupSnippets(snippets: readonly Snippet[]): { group: string | null; snippets: Snippet[] }[] {
  const names = snippetGroups(snippets).map((g) => g.name);
  return names.map((group) => ({ group, snippets: snippets.filter((s) => (s.group || null) === group) }));
}
