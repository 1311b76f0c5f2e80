import { describe, expect, it } from 'vitest';
import { pickerKey } from './picker';

describe('picker keys', () => {
  it.each<[string, boolean, number, number, ReturnType<typeof pickerKey>]>([
    ['ArrowDown', false, -1, 3, { kind: 'open' }],
    ['ArrowUp', false, -1, 3, { kind: 'open' }],
    ['Enter', false, -1, 3, null],
    ['ArrowDown', true, -1, 3, { kind: 'move', index: 0 }],
    ['ArrowDown', true, 2, 3, { kind: 'move', index: 0 }],
    ['ArrowUp', true, 0, 3, { kind: 'move', index: 2 }],
    ['ArrowUp', true, -1, 3, { kind: 'move', index: 2 }],
    ['ArrowDown', true, -1, 0, null],
    ['Enter', true, 1, 3, { kind: 'pick', index: 1 }],
    ['Enter', true, -1, 3, null],
    ['Escape', true, 1, 3, { kind: 'close' }],
  ])('%s (open %s, at %i of %i)', (key, open, index, count, action) => {
    expect(pickerKey(key, open, index, count)).toEqual(action);
  });
});
