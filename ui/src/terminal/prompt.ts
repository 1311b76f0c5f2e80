/** Where a shell prompt ends: "$", "#" or "%" and a blank, or ">" with an optional blank.
 *  The first match on the line wins, so "# echo a > b" keeps its redirection. */
const PROMPT_END = /[$#%]\s|>\s?/;

export const MAX_COMMAND = 400;

/** The command typed after the prompt on a screen line, or null when the line has no prompt or
 *  the command is empty or too long to be one typed by hand. */
export function commandFromLine(line: string): string | null {
  const m = PROMPT_END.exec(line);
  if (!m) return null;
  const command = line.slice(m.index + m[0].length).trim();
  if (command === '' || command.length > MAX_COMMAND) return null;
  return command;
}

/** The mark a prompt ends with ("$", "#", "%" or ">") on a line that holds one, else null. */
export function promptMark(line: string): string | null {
  const m = PROMPT_END.exec(line);
  return m ? m[0].trim() : null;
}

/** The line shows the prompt again, with nothing typed after it: it ends with the same mark as
 *  the prompt the last command was typed at. A program's own prompt ("mysql>", ">>>") has another
 *  mark than a "$" shell's, and `cat` or a password prompt shows none at all. */
export function promptBack(line: string, mark: string): boolean {
  return line.trimEnd().endsWith(mark);
}

/** The folder an OSC 7 report names ("file://host/path"), or null for anything else. */
export function reportedFolder(data: string): string | null {
  let url: URL;
  try {
    url = new URL(data);
  } catch {
    return null;
  }
  if (url.protocol !== 'file:') return null;
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
  return path.startsWith('/') && !path.includes('\0') ? path : null;
}
