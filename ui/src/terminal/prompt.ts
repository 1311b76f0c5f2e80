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
