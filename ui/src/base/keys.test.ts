import { describe, expect, it } from 'vitest';
import { findByPrefix, gridKey, isMenuKey, isTypeAheadKey, listKey, spatialKey, TypeAhead, type Box } from './keys';

describe('list keys', () => {
  it.each<[string, string, number, number, { orientation?: 'vertical' | 'horizontal' | 'both'; wrap?: boolean }, number | null]>([
    ['down from none', 'ArrowDown', -1, 4, {}, 0],
    ['up from none', 'ArrowUp', -1, 4, {}, 3],
    ['down', 'ArrowDown', 1, 4, {}, 2],
    ['down at the end stays', 'ArrowDown', 3, 4, {}, 3],
    ['down at the end wraps', 'ArrowDown', 3, 4, { wrap: true }, 0],
    ['up at the start wraps', 'ArrowUp', 0, 4, { wrap: true }, 3],
    ['home', 'Home', 2, 4, {}, 0],
    ['end', 'End', 0, 4, {}, 3],
    ['right in a vertical list', 'ArrowRight', 1, 4, {}, null],
    ['right in a row', 'ArrowRight', 1, 4, { orientation: 'horizontal' }, 2],
    ['down in a row', 'ArrowDown', 1, 4, { orientation: 'horizontal' }, null],
    ['left where both go', 'ArrowLeft', 1, 4, { orientation: 'both' }, 0],
    ['an empty list', 'ArrowDown', -1, 0, {}, null],
    ['a letter', 'a', 1, 4, {}, null],
  ])('%s', (_name, key, index, count, opts, want) => {
    expect(listKey(key, index, count, opts)).toBe(want);
  });
});

describe('grid keys', () => {
  // 16 icons in rows of 8
  it.each<[string, number, number | null]>([
    ['ArrowRight', 7, 8],
    ['ArrowRight', 15, 0],
    ['ArrowLeft', 0, 15],
    ['ArrowDown', 3, 11],
    ['ArrowDown', 11, 11],
    ['ArrowUp', 11, 3],
    ['ArrowUp', 3, 3],
    ['End', 3, 15],
    ['Enter', 3, null],
  ])('%s from %i', (key, index, want) => {
    expect(gridKey(key, index, 16, 8)).toBe(want);
  });
});

describe('up and down on the screen', () => {
  const box = (left: number, top: number, width = 100, height = 50): Box => ({ left, top, width, height });

  it('goes down a list, and stops at its end', () => {
    const list = [box(0, 0), box(0, 56), box(0, 112)];
    expect(spatialKey(list, 0, 'ArrowDown')).toBe(1);
    expect(spatialKey(list, 2, 'ArrowUp')).toBe(1);
    expect(spatialKey(list, 2, 'ArrowDown')).toBeNull();
  });

  it('keeps the column in tiles, takes the nearest in a short last row, and crosses into the next section', () => {
    const tiles = [
      box(0, 0), box(110, 0), box(220, 0),
      box(0, 60), box(110, 60),
      // a section head between the sections
      box(0, 160), box(110, 160), box(220, 160),
    ];
    expect(spatialKey(tiles, 1, 'ArrowDown')).toBe(4);
    expect(spatialKey(tiles, 2, 'ArrowDown')).toBe(4);
    expect(spatialKey(tiles, 4, 'ArrowDown')).toBe(6);
    expect(spatialKey(tiles, 7, 'ArrowUp')).toBe(4);
    expect(spatialKey(tiles, 0, 'ArrowLeft')).toBeNull();
  });
});

describe('type-ahead', () => {
  const names = ['alpha', 'Альфа', 'beta', 'bravo', 'db-main', 'db-replica'];

  it.each<[string, string, number, number | null]>([
    ['the first name with the letter', 'b', -1, 2],
    ['a repeated letter steps on', 'bb', 2, 3],
    ['around the end', 'a', 5, 0],
    ['Cyrillic, whatever the case', 'а', 0, 1],
    ['a longer text stays while it fits', 'db-', 4, 4],
    ['a longer text goes on to where it fits', 'db-r', 4, 5],
    ['nothing fits', 'zz', 0, null],
  ])('%s', (_name, typed, from, want) => {
    expect(findByPrefix(names, typed, from)).toBe(want);
  });

  it('gathers letters typed within the pause and starts over after it', () => {
    const t = new TypeAhead(500);
    expect(t.push('d', 1000)).toBe('d');
    expect(t.push('b', 1300)).toBe('db');
    expect(t.typing).toBe(true);
    expect(t.push('x', 2000)).toBe('x');
  });

  it.each<[string, { key: string; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean }, boolean, boolean]>([
    ['a letter', { key: 'a' }, false, true],
    ['a capital', { key: 'Ж' }, false, true],
    ['a space to start', { key: ' ' }, false, false],
    ['a space inside a name', { key: ' ' }, true, true],
    ['Ctrl+A', { key: 'a', ctrlKey: true }, false, false],
    ['an arrow', { key: 'ArrowDown' }, false, false],
  ])('%s', (_name, ev, typing, want) => {
    expect(isTypeAheadKey({ ctrlKey: false, altKey: false, metaKey: false, ...ev }, typing)).toBe(want);
  });
});

describe('the context-menu key', () => {
  it.each<[string, boolean, boolean, boolean]>([
    ['ContextMenu', false, false, true],
    ['F10', true, false, true],
    ['F10', false, false, false],
    ['F10', true, true, false],
  ])('%s (Shift %s, Ctrl %s)', (key, shiftKey, ctrlKey, want) => {
    expect(isMenuKey({ key, shiftKey, ctrlKey, altKey: false, metaKey: false })).toBe(want);
  });
});
