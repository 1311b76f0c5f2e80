import { useCallback, useRef, useState } from 'react';
import type { Tone } from './endpoint';
import type { Side } from './usePanes';

const JOURNAL_MAX = 200;

export interface JournalEntry {
  id: number;
  at: Date;
  side: Side;
  tone: Tone;
  text: string;
}

/** The files tab's journal: each step the panes took, newest first, the last JOURNAL_MAX. */
export function useJournal() {
  const [journal, setJournal] = useState<JournalEntry[]>([]);
  const journalId = useRef(0);
  const log = useCallback((side: Side, tone: Tone, text: string) => {
    setJournal((j) => [{ id: ++journalId.current, at: new Date(), side, tone, text }, ...j].slice(0, JOURNAL_MAX));
  }, []);
  const clear = useCallback(() => setJournal([]), []);
  return { journal, log, clear };
}
