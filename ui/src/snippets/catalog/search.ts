import { PACKS } from './packs';
import type { CatalogCommand, CatalogPack, Risk } from './types';
import { normalizeCommand } from '../../lib/placeholders';

/** One catalogue command as the search and the suggestions see it. */
export interface CatalogEntry {
  /** "lib:{pack id}:{index}" */
  id: string;
  title: string;
  command: string;
  packId: string;
  packTitle: string;
  risk: Risk;
  note?: string;
  /** Title, command, pack title and keywords, lower-cased. */
  searchText: string;
}

function entriesOf(packs: readonly CatalogPack[]): CatalogEntry[] {
  return packs.flatMap((pack) =>
    pack.items.map((item, index) => ({
      id: `lib:${pack.id}:${index}`,
      title: item.title,
      command: item.command,
      packId: pack.id,
      packTitle: pack.title,
      risk: item.risk,
      ...(item.note !== undefined ? { note: item.note } : {}),
      searchText: [item.title, item.command, pack.title, ...item.keywords].join(' ').toLowerCase(),
    })),
  );
}

/** Every catalogue command, built once. */
export const CATALOG: readonly CatalogEntry[] = entriesOf(PACKS);

const WORD_SPLIT = /[^a-z0-9а-яё]+/;

/** Lower-cased words: runs of Latin or Russian letters and digits. */
export function searchWords(text: string): string[] {
  return text.toLowerCase().split(WORD_SPLIT).filter((w) => w.length > 0);
}

const entryWords = new Map<string, readonly string[]>();
function wordsOf(entry: CatalogEntry): readonly string[] {
  let words = entryWords.get(entry.id);
  if (!words) {
    words = searchWords(entry.searchText);
    entryWords.set(entry.id, words);
  }
  return words;
}

/** Catalogue commands for a query, in catalogue order: an entry matches when each query word
 *  and some word of the entry are such that one starts with the other. */
export function searchCatalog(query: string, limit = 8, entries: readonly CatalogEntry[] = CATALOG): CatalogEntry[] {
  const words = searchWords(query);
  if (words.length === 0) return entries.slice(0, limit);
  const found: CatalogEntry[] = [];
  for (const entry of entries) {
    if (found.length >= limit) break;
    const own = wordsOf(entry);
    if (words.every((q) => own.some((w) => w.startsWith(q) || q.startsWith(w)))) found.push(entry);
  }
  return found;
}

/** The normalised commands the user already has, to tell owned catalogue commands. */
export function ownedSet(commands: Iterable<string>): Set<string> {
  const set = new Set<string>();
  for (const c of commands) set.add(normalizeCommand(c));
  return set;
}

export function isOwned(item: Pick<CatalogCommand, 'command'>, owned: ReadonlySet<string>): boolean {
  return owned.has(normalizeCommand(item.command));
}

/** What a pack still lacks. */
export function missingOf(pack: CatalogPack, owned: ReadonlySet<string>): CatalogCommand[] {
  return pack.items.filter((item) => !isOwned(item, owned));
}

export type PackFilter = 'all' | 'open' | 'done';

/** Substring search of the catalogue page: packs on their title, summary and their commands'
 *  titles and commands; the side filter on top. */
export function filterPacks(packs: readonly CatalogPack[], text: string, filter: PackFilter, owned: ReadonlySet<string>): CatalogPack[] {
  const q = text.trim().toLowerCase();
  return packs.filter((pack) => {
    const missing = missingOf(pack, owned).length;
    if (filter === 'open' && missing === 0) return false;
    if (filter === 'done' && missing > 0) return false;
    if (!q) return true;
    const hay = [pack.title, pack.summary, ...pack.items.flatMap((i) => [i.title, i.command])].join('\n').toLowerCase();
    return hay.includes(q);
  });
}

export interface PackCommand {
  pack: CatalogPack;
  item: CatalogCommand;
  owned: boolean;
}

/** Single commands of the catalogue page: matched on pack title, title and command; the side
 *  filter keeps the owned ("done") or the not owned ("open") ones. */
export function filterCommands(packs: readonly CatalogPack[], text: string, filter: PackFilter, owned: ReadonlySet<string>): PackCommand[] {
  const q = text.trim().toLowerCase();
  const out: PackCommand[] = [];
  for (const pack of packs) {
    for (const item of pack.items) {
      const has = isOwned(item, owned);
      if (filter === 'open' && has) continue;
      if (filter === 'done' && !has) continue;
      if (q && ![pack.title, item.title, item.command].join('\n').toLowerCase().includes(q)) continue;
      out.push({ pack, item, owned: has });
    }
  }
  return out;
}

/** Catalogue commands for the snippets page search: not owned yet, and the text inside the pack
 *  title, title, command or keywords. */
export function catalogForSnippetSearch(text: string, owned: ReadonlySet<string>, packs: readonly CatalogPack[] = PACKS): PackCommand[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  const out: PackCommand[] = [];
  for (const pack of packs) {
    for (const item of pack.items) {
      if (isOwned(item, owned)) continue;
      const hay = [pack.title, item.title, item.command, ...item.keywords].join('\n').toLowerCase();
      if (hay.includes(q)) out.push({ pack, item, owned: false });
    }
  }
  return out;
}
