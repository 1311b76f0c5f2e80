import { describe, expect, it } from 'vitest';
import { placeDropdown, placeMenu } from './placement';

const vp = { width: 1000, height: 600 };

describe('context menu placement', () => {
  it.each([
    ['in the open', 100, 100, { left: 100, top: 100 }],
    ['near the right edge', 950, 100, { left: 1000 - 200 - 8, top: 100 }],
    ['near the bottom', 100, 590, { left: 100, top: 600 - 150 - 8 }],
    ['above the top-left', -20, -5, { left: 8, top: 8 }],
  ])('%s', (_l, x, y, want) => {
    expect(placeMenu(x, y, { width: 200, height: 150 }, vp)).toEqual(want);
  });
});

describe('drop-down placement', () => {
  const button = (top: number, left = 100) => ({ left, top, width: 160, height: 30 });

  it('opens below when it fits', () => {
    expect(placeDropdown(button(100), { width: 120, height: 200 }, vp)).toMatchObject({ up: false, top: 136, minWidth: 160 });
  });

  it('opens above when below is short and above has more room', () => {
    const p = placeDropdown(button(500), { width: 120, height: 200 }, vp);
    expect(p.up).toBe(true);
    expect(p.top).toBe(500 - 6 - 200);
  });

  it('stays below with a short list height of at least 120 when neither side has room', () => {
    const p = placeDropdown(button(250), { width: 120, height: 2000 }, { width: 1000, height: 540 });
    expect(p.up).toBe(false);
    expect(p.maxHeight).toBe(540 - 280 - 6 - 8);
    expect(placeDropdown(button(480), { width: 120, height: 2000 }, { width: 1000, height: 540 }).maxHeight).toBe(480 - 14);
    expect(placeDropdown(button(60), { width: 100, height: 900 }, { width: 300, height: 200 }).maxHeight).toBe(120);
  });

  it('keeps 8 px from the right edge', () => {
    expect(placeDropdown(button(100, 950), { width: 300, height: 50 }, vp).left).toBe(1000 - 300 - 8);
  });
});
