import type { ComponentType } from 'react';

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

/** Parts of the terminal's side panel that other views provide: the assistant fills
 *  `assistant`, shown in the panel's first view with the live terminal's operations. */
export const TERMINAL_SLOTS: {
  assistant: ComponentType<{ tabId: string; hostId: string | null; ops: TerminalOps }> | null;
} = {
  assistant: null,
};
