/** Picks the Russian plural form: `one` for 1, 21, 101…; `few` for 2–4, 22–24…; `many` otherwise,
 *  and always for numbers ending in 11–14. */
export function plural(n: number, one: string, few: string, many: string): string {
  const abs = Math.abs(Math.trunc(n));
  const lastTwo = abs % 100;
  if (lastTwo >= 11 && lastTwo <= 14) return many;
  const last = abs % 10;
  if (last === 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

const UNITS = ['КБ', 'МБ', 'ГБ', 'ТБ'] as const;

/** A byte count for people: "512 Б", "1.5 КБ", "12 МБ". One decimal below 10, whole numbers above. */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Number.isFinite(bytes) ? bytes : 0} Б`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit]}`;
}

const collator = new Intl.Collator('ru');
/** Orders names as a Russian reader expects. */
export const byRussian = (a: string, b: string) => collator.compare(a, b);
