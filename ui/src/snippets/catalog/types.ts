/** How much a catalogue command can change on the server. */
export type Risk = 'read' | 'restart' | 'change' | 'hard';

export const RISK_LABELS: Readonly<Record<Risk, string>> = {
  read: 'только чтение',
  restart: 'перезапуск',
  change: 'меняет систему',
  hard: 'необратимо',
};

export interface CatalogCommand {
  title: string;
  command: string;
  risk: Risk;
  /** Shown under the command; in warning style for "hard". */
  note?: string;
  /** Extra search words, Russian and English. */
  keywords: readonly string[];
}

export interface CatalogPack {
  id: string;
  title: string;
  /** A glyph of the rounded icon font. */
  icon: string;
  color: string;
  summary: string;
  items: readonly CatalogCommand[];
}
