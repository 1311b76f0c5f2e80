import { createStore } from '../store/store';
import { KEYS, readKey, writeKey } from '../lib/storage';
import { DEFAULT_THEME, THEMES } from './themes';

export const TERM_SIZE_MIN = 10;
export const TERM_SIZE_MAX = 22;
export const TERM_SIZE_DEFAULT = 13;

export function parseTheme(stored: string | null): string {
  return stored !== null && THEMES.some((t) => t.id === stored) ? stored : DEFAULT_THEME;
}

export function parseTermSize(stored: string | null): number {
  if (stored === null || !/^\d+$/.test(stored.trim())) return TERM_SIZE_DEFAULT;
  const n = Number(stored.trim());
  return n >= TERM_SIZE_MIN && n <= TERM_SIZE_MAX ? n : TERM_SIZE_DEFAULT;
}

export function clampTermSize(n: number): number {
  return Math.min(TERM_SIZE_MAX, Math.max(TERM_SIZE_MIN, Math.round(n)));
}

export interface Prefs {
  theme: string;
  termSize: number;
}

/** Theme and terminal font size: stored in local storage, mirrored on the root element. */
export const prefs = createStore<Prefs>({
  theme: parseTheme(readKey(KEYS.theme)),
  termSize: parseTermSize(readKey(KEYS.termSize)),
});

/** Mirrors the preferences on the root element; main.tsx runs it before the first render and on
 *  every change, so open terminals see the new variables at once. */
export function applyPrefs(root: HTMLElement = document.documentElement): void {
  const p = prefs.get();
  root.dataset.theme = p.theme;
  root.style.setProperty('--termsize', `${p.termSize}px`);
}

export function setTheme(id: string): void {
  const theme = parseTheme(id);
  writeKey(KEYS.theme, theme);
  prefs.set({ theme });
}

export function setTermSize(n: number): void {
  const termSize = clampTermSize(n);
  writeKey(KEYS.termSize, String(termSize));
  prefs.set({ termSize });
}
