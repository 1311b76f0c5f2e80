// The lines the tab itself writes into the terminal, and the quoting of the start folder.

const DIM = '\x1b[90m';
const RED = '\x1b[31m';
const RESET = '\x1b[0m';

/** A dialling step, in grey. A device of the person's own is reached through the sync
 *  server by its id, which the core's step names; the tab names the device instead. */
export function traceLine(stage: string, hostName?: string): string {
  const relayed = hostName ? /^(через сервер Orvanel к )\S+$/.exec(stage) : null;
  const text = relayed ? `${relayed[1]}«${hostName}»` : stage;
  return `${DIM}• ${text}${RESET}\r\n`;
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

/**
 * Asking the shell for its folder: a command whose answer carries a mark that its own typed
 * text does not (the shell computes part of it), so the answer is found by the mark in the
 * screen's last rows whatever came before — long output that pushed the rows of the scrollback
 * up, a prompt that repeats the command. A leading space keeps it out of the shell's history.
 */
export function folderQuery(nonce: string): { command: string; find: (screen: string) => string | null } {
  const mark = `${nonce}${6 * 7}=`;
  return {
    command: ` printf '%s%s\\n' "${nonce}$((6*7))=" "$PWD"`,
    find: (screen) => {
      const lines = screen.split('\n');
      for (let i = lines.length - 1; i >= 0; i--) {
        const line = lines[i]!;
        const at = line.lastIndexOf(mark);
        if (at < 0) continue;
        const folder = line.slice(at + mark.length).trim();
        return folder.startsWith('/') ? folder : null;
      }
      return null;
    },
  };
}
