import type { ITheme } from '@xterm/xterm';

/** A colour as red, green and blue channels, 0 to 255 each. */
export type Rgb = readonly [number, number, number];

/** Reads "#rgb" or "#rrggbb" (blanks around it allowed); anything else is no colour. */
export function parseColor(text: string | null | undefined): Rgb | null {
  const t = (text ?? '').trim();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return [parseInt(m[1]! + m[1]!, 16), parseInt(m[2]! + m[2]!, 16), parseInt(m[3]! + m[3]!, 16)];
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(t);
  if (m) return [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)];
  return null;
}

const channel = (n: number) => Math.min(255, Math.max(0, Math.round(n)));

export function toHex(c: Rgb): string {
  return `#${c.map((n) => channel(n).toString(16).padStart(2, '0')).join('')}`;
}

/** Moves colour a towards b by t: every channel becomes a + (b - a) x t, rounded and clamped. */
export function mix(a: string, b: string, t: number): string | undefined {
  const ca = parseColor(a);
  const cb = parseColor(b);
  if (!ca || !cb) return undefined;
  return toHex([ca[0] + (cb[0] - ca[0]) * t, ca[1] + (cb[1] - ca[1]) * t, ca[2] + (cb[2] - ca[2]) * t]);
}

/** Luma in thousandths (0.299 R + 0.587 G + 0.114 B, times 1000), kept in whole numbers so that
 *  a grey of exactly 128 is not taken for a darker one by rounding. */
export function lumaMilli(c: Rgb): number {
  return 299 * c[0] + 587 * c[1] + 114 * c[2];
}

/** White on a dark background (luma below 128), black on a light one. */
export function contrastColor(background: string): string {
  const c = parseColor(background);
  return c && lumaMilli(c) < 128_000 ? '#ffffff' : '#000000';
}

/** Reads one CSS variable of the page (empty text when unset). */
export type VariableReader = (name: string) => string;

/** The widget's colours from the theme variables of the page. */
export function buildTheme(read: VariableReader): ITheme {
  const v = (name: string): string | undefined => {
    const text = read(name).trim();
    return text === '' ? undefined : text;
  };
  const background = v('--tbg') ?? '#000000';
  const foreground = v('--tink') ?? '#ffffff';
  const brightBlack = v('--tdim') ?? mix(foreground, background, 0.5) ?? foreground;
  const contrast = contrastColor(background);
  const colours = {
    red: v('--tred'),
    green: v('--tgreen'),
    yellow: v('--tamber'),
    blue: v('--tblue'),
    magenta: v('--tmagenta'),
    cyan: v('--tcyan'),
  };
  const bright = (c: string | undefined) => (c === undefined ? undefined : mix(c, contrast, 0.28));
  const theme: ITheme = {
    background,
    cursorAccent: background,
    foreground,
    brightWhite: foreground,
    brightBlack,
    ...colours,
    brightRed: bright(colours.red),
    brightGreen: bright(colours.green),
    brightYellow: bright(colours.yellow),
    brightBlue: bright(colours.blue),
    brightMagenta: bright(colours.magenta),
    brightCyan: bright(colours.cyan),
    black: mix(brightBlack, background, 0.55),
    white: mix(foreground, background, 0.15),
    cursor: v('--tgreen'),
    selectionBackground: v('--brand-soft'),
  };
  // Colours the page does not define are left to the widget's defaults.
  for (const key of Object.keys(theme) as (keyof ITheme)[]) {
    if (theme[key] === undefined) delete theme[key];
  }
  return theme;
}
