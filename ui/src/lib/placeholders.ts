// Values a command asks for before it goes into a terminal, written {{name}} inside it.

const PATTERN = /\{\{\s*([^}]+?)\s*\}\}/g;

/** The distinct placeholder names of a command, in the order of their first appearance. */
export function placeholderNames(command: string): string[] {
  const names: string[] = [];
  for (const m of command.matchAll(PATTERN)) {
    const name = m[1] as string;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

/** Puts each value in place of its placeholders; a placeholder without a value stays as written. */
export function fillPlaceholders(command: string, values: Readonly<Record<string, string>>): string {
  return command.replace(PATTERN, (whole, name: string) => (Object.hasOwn(values, name) ? (values[name] as string) : whole));
}

export type CommandPart = { text: string; placeholder: false } | { text: string; placeholder: true; name: string };

/** The command cut into plain text and placeholders, for showing the latter highlighted. */
export function commandParts(command: string): CommandPart[] {
  const parts: CommandPart[] = [];
  let at = 0;
  for (const m of command.matchAll(PATTERN)) {
    const start = m.index ?? 0;
    if (start > at) parts.push({ text: command.slice(at, start), placeholder: false });
    parts.push({ text: m[0], placeholder: true, name: m[1] as string });
    at = start + m[0].length;
  }
  if (at < command.length) parts.push({ text: command.slice(at), placeholder: false });
  return parts;
}

/** A command compared for sameness: trimmed, runs of white space as one blank, lower-cased. */
export function normalizeCommand(command: string): string {
  return command.trim().replace(/\s+/g, ' ').toLowerCase();
}
