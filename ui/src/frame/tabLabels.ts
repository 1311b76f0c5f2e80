/** What each tab is called in the bar: two tabs on one host (or two of this computer) would
 *  look the same, so the second and later of one title get a number. */
export function tabLabels(tabs: readonly { id: string; title: string }[]): Map<string, string> {
  const seen = new Map<string, number>();
  const out = new Map<string, string>();
  for (const t of tabs) {
    const n = (seen.get(t.title) ?? 0) + 1;
    seen.set(t.title, n);
    out.set(t.id, n === 1 ? t.title : `${t.title} (${n})`);
  }
  return out;
}
