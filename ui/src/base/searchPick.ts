// The entries of a searchable picker: filtered by a lower-cased piece of their title, note,
// tail and keywords, an optional free entry (computed from the typed text) first, and the
// moves of Up and Down around the ends.

export interface PickEntry<V> {
  key: string;
  value: V;
  title: string;
  note?: string;
  /** Shown at the right end (a port, an address). */
  tail?: string;
  keywords?: readonly string[];
  /** The caption the entry follows; entries of one group stand together. */
  group?: string;
}

export function filterEntries<V>(entries: readonly PickEntry<V>[], query: string, free?: (text: string) => PickEntry<V> | null): PickEntry<V>[] {
  const q = query.trim().toLowerCase();
  const hits = q
    ? entries.filter((e) => [e.title, e.note ?? '', e.tail ?? '', ...(e.keywords ?? [])].some((t) => t.toLowerCase().includes(q)))
    : [...entries];
  const own = free?.(query) ?? null;
  return own ? [own, ...hits] : hits;
}

/** Up and Down go around the ends; -1 (nothing marked) goes to the first or the last. */
export function moveMark(at: number, count: number, key: 'ArrowUp' | 'ArrowDown'): number {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return at < 0 || at >= count - 1 ? 0 : at + 1;
  return at <= 0 ? count - 1 : at - 1;
}
