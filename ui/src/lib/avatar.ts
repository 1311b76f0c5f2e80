/** The ten colours of host groups; letter avatars and unnamed groups pick from them by hash. */
export const GROUP_COLORS = [
  '#cf1322', '#d4380d', '#d46b08', '#389e0d', '#08979c',
  '#0958d9', '#1d39c4', '#531dab', '#c41d7f', '#5a6b84',
] as const;

/** A stable 32-bit hash over UTF-16 units: h = h * 31 + unit, kept unsigned. */
export function textHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  }
  return h;
}

export function pickByHash<T>(text: string, list: readonly T[]): T {
  return list[textHash(text) % list.length] as T;
}

export interface LetterAvatar {
  letter: string;
  color: string;
}

export function letterAvatar(name: string): LetterAvatar {
  const trimmed = name.trim();
  // Take a whole code point so that a name starting with an emoji or a rare letter stays intact.
  const first = trimmed.length > 0 ? String.fromCodePoint(trimmed.codePointAt(0) as number) : '';
  return { letter: first ? first.toUpperCase() : '?', color: pickByHash(name, GROUP_COLORS) };
}
