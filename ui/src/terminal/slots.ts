import type { ComponentType } from 'react';
import type { Snippet } from '../rpc/records';
import { createStore, type Store } from '../store/store';
import type { CatalogSearch } from './sidePanel';

/** What the live terminal offers the assistant panel. */
export interface TerminalOps {
  /** Runs a command and gives back what it printed; fails with "терминал не подключён". */
  run(command: string): Promise<string>;
  /** The last n rows of the screen and scrollback. */
  tail(n: number): string;
  /** Types text into the shell without Enter. */
  insert(text: string): void;
  /** A full-screen program holds the terminal (its alternate screen is shown). */
  altScreen(): boolean;
}

/** What other features hand to the terminal; the frame fills it (frame/views.tsx and, with the
 *  terminal's own code, frame/terminalTab.ts). The assistant fills `assistant`, shown in the
 *  side panel's first view with the live terminal's operations. The snippets area gives its
 *  list (`snippets`, read by the side panel and by the Alt+digit keys), its form for saving a
 *  selected command as a new snippet (`snippetForm`) and the search of its ready-made commands
 *  (`catalog`). Empty, the panel shows no snippets and offers no ready-made commands. */
export const TERMINAL_SLOTS: {
  assistant: ComponentType<{ tabId: string; hostId: string | null; ops: TerminalOps }> | null;
  snippets: Store<{ snippets: Snippet[] }>;
  snippetForm: ComponentType<{ seed: { command: string }; onClose: () => void }> | null;
  catalog: CatalogSearch;
} = {
  assistant: null,
  snippets: createStore<{ snippets: Snippet[] }>({ snippets: [] }),
  snippetForm: null,
  catalog: () => [],
};
