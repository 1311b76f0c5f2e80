// The lines the tab itself writes into the terminal, and the quoting of the start folder.

const DIM = '\x1b[90m';
const RED = '\x1b[31m';
const RESET = '\x1b[0m';

/** A dialling step, in grey. */
export function traceLine(stage: string): string {
  return `${DIM}• ${stage}${RESET}\r\n`;
}

/** A failed open, in red. */
export function failureLine(message: string): string {
  return `${RED}✗ ${message}${RESET}\r\n`;
}

/** The end of a session, with its exit code when the core reported one. */
export function exitLine(code?: number | null): string {
  const suffix = typeof code === 'number' ? `, код ${code}` : '';
  return `\r\n${DIM}— сессия закрыта${suffix} —${RESET}\r\n`;
}

/** Quotes a folder for a POSIX shell: single quotes, and each quote inside as '\''. */
export function quotePosix(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** The command that changes into the tab's start folder. */
export function changeFolderCommand(folder: string): string {
  return `cd ${quotePosix(folder)}\r`;
}

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

/** What a paste sends. With bracketed paste on, the text is wrapped in the start and end
 *  markers; an end marker inside the text would close the bracket early and let the rest run as
 *  typed keys, so every one is taken out first. */
export function pasteData(text: string, bracketed: boolean): string {
  if (!bracketed) return text;
  return `${PASTE_START}${text.split(PASTE_END).join('')}${PASTE_END}`;
}
