import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { clampTermSize, parseTermSize, parseTheme } from './prefs';
import { THEMES, THEME_VARIABLES } from './themes';

describe('stored preferences', () => {
  it.each<[string | null, string]>([
    [null, 'day'], ['night', 'night'], ['contrast', 'contrast'], ['sepia', 'day'], ['', 'day'], ['Night', 'day'],
  ])('theme %j → %s', (stored, theme) => {
    expect(parseTheme(stored)).toBe(theme);
  });

  it.each<[string | null, number]>([
    [null, 13], ['10', 10], ['22', 22], ['16', 16], ['9', 13], ['30', 13], ['big', 13], ['14.5', 13], ['', 13],
  ])('terminal size %j → %d', (stored, size) => {
    expect(parseTermSize(stored)).toBe(size);
  });

  it.each([[23, 22], [9, 10], [14, 14]])('keeps %d within the range as %d', (n, clamped) => {
    expect(clampTermSize(n)).toBe(clamped);
  });
});

describe('theme style sheet', () => {
  const css = readFileSync(new URL('../styles/themes.css', import.meta.url), 'utf8');
  const block = (id: string) => {
    const m = new RegExp(`:root\\[data-theme="${id}"\\]\\s*\\{([^}]*)\\}`).exec(css);
    if (!m) throw new Error(`no block for ${id}`);
    return Object.fromEntries([...(m[1] as string).matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((x) => [x[1], x[2]]));
  };

  it.each(THEMES.map((t) => [t.id, t] as const))('%s defines every variable with its known values', (_id, theme) => {
    const vars = block(theme.id);
    for (const name of THEME_VARIABLES) expect(vars[name], name).toMatch(/^#[0-9a-f]{3}([0-9a-f]{3})?$/);
    expect([vars['--bg'], vars['--brand'], vars['--tbg'], vars['--tink']]).toEqual([theme.bg, theme.brand, theme.tbg, theme.tink]);
  });

  it('gives the bare root the day theme', () => {
    expect(css).toMatch(/:root,\s*:root\[data-theme="day"\]\s*\{/);
  });
});
