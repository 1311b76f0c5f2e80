import { describe, expect, it } from 'vitest';
import { buildTheme, contrastColor, mix, parseColor } from './theme';

const vars = (map: Record<string, string>) => (name: string) => map[name] ?? '';

describe('colour maths', () => {
  it.each([
    ['#cf1322', '#000000', 0.28, '#950e18'],
    ['#98a2b3', '#fbfcfe', 0.55, '#ced4dc'],
    ['#ffffff', '#000000', 0.5, '#808080'],
    ['#fff', '#000', 0.15, '#d9d9d9'],
    ['#102030', '#102030', 0.7, '#102030'],
    ['#000000', '#ffffff', 1.4, '#ffffff'],
    ['#ffffff', '#000000', -0.5, '#ffffff'],
  ])('mix %s towards %s at %s gives %s', (a, b, t, want) => {
    expect(mix(a, b, t)).toBe(want);
  });

  it.each([
    ['#fbfcfe', '#000000'],
    ['#0a0b11', '#ffffff'],
    ['#000', '#ffffff'],
    // luma exactly 128 is not below 128
    ['#808080', '#000000'],
    ['#7f7f7f', '#ffffff'],
  ])('contrast colour of %s is %s', (bg, want) => {
    expect(contrastColor(bg)).toBe(want);
  });

  it('reads three and six hex digits and refuses other forms', () => {
    expect(parseColor(' #0aF ')).toEqual([0, 170, 255]);
    expect(parseColor('#0a0B11')).toEqual([10, 11, 17]);
    expect(parseColor('rgb(1, 2, 3)')).toBeNull();
    expect(parseColor('#12345')).toBeNull();
  });
});

describe('widget theme', () => {
  it('builds the light theme from the page variables', () => {
    const theme = buildTheme(vars({
      '--tbg': ' #fbfcfe', '--tink': '#18202f', '--tdim': '#98a2b3', '--tred': '#cf1322', '--tgreen': '#389e0d',
      '--tamber': '#d48806', '--tblue': '#1677ff', '--tmagenta': '#9254de', '--tcyan': '#08979c', '--brand-soft': '#e6f4ff',
    }));
    expect(theme).toMatchObject({
      background: '#fbfcfe', cursorAccent: '#fbfcfe', foreground: '#18202f', brightWhite: '#18202f',
      brightBlack: '#98a2b3', red: '#cf1322', yellow: '#d48806', cursor: '#389e0d', selectionBackground: '#e6f4ff',
      // bright colours lean towards black on a light background
      brightRed: '#950e18', black: '#ced4dc', white: '#3a414e',
    });
  });

  it('brightens towards white on a dark background', () => {
    const theme = buildTheme(vars({ '--tbg': '#0a0b11', '--tink': '#e2e4f0', '--tred': '#ff7875' }));
    expect(theme.brightRed).toBe(mix('#ff7875', '#ffffff', 0.28));
    expect(theme.brightRed).toBe('#ff9e9c');
  });

  it('falls back when the page defines nothing', () => {
    const theme = buildTheme(vars({}));
    expect(theme).toEqual({
      background: '#000000', cursorAccent: '#000000', foreground: '#ffffff', brightWhite: '#ffffff',
      brightBlack: '#808080', black: '#3a3a3a', white: '#d9d9d9',
    });
  });
});
