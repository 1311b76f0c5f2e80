import type { Snippet } from '../rpc/records';
import { normalizeCommand } from '../lib/placeholders';

export type SideView = 'assistant' | 'snippets' | 'history';

/** The stored view of the side panel; anything else is the snippets. */
export function parseSideView(stored: string | null): SideView {
  return stored === 'assistant' || stored === 'history' ? stored : 'snippets';
}

/** What the terminal asks of the side panel. */
export type SideRequest = { kind: 'save'; command: string } | { kind: 'fill'; snippetId: string };

/** A ready command from the built-in catalogue, as the panel shows it. */
export interface CatalogHit {
  id: string;
  title: string;
  command: string;
  pack?: string;
}

export type CatalogSearch = (query: string, limit: number) => readonly CatalogHit[];

export const CATALOG_LIMIT = 12;

/** The user's snippets whose title, command or group holds the search text. */
export function ownMatches(snippets: readonly Snippet[], query: string): Snippet[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...snippets];
  return snippets.filter((s) => [s.title, s.command, s.group ?? ''].some((t) => t.toLowerCase().includes(q)));
}

/** Catalogue commands to offer below the user's own: none while the search is empty and the
 *  user has snippets of their own, and never one the user already has. */
export function catalogMatches(search: CatalogSearch, snippets: readonly Snippet[], query: string): CatalogHit[] {
  if (query.trim() === '' && snippets.length > 0) return [];
  const owned = new Set(snippets.map((s) => normalizeCommand(s.command)));
  return search(query, CATALOG_LIMIT).filter((hit) => !owned.has(normalizeCommand(hit.command)));
}
