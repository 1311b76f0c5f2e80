/** Keyboard handling shared by pickers (a button that opens a list of choices): Down or Up
 *  opens the list, Up and Down move through it wrapping around, Enter picks, Escape closes. */
export type PickerAction =
  | { kind: 'open' }
  | { kind: 'move'; index: number }
  | { kind: 'pick'; index: number }
  | { kind: 'close' }
  | null;

export function pickerKey(key: string, open: boolean, index: number, count: number): PickerAction {
  if (!open) return key === 'ArrowDown' || key === 'ArrowUp' ? { kind: 'open' } : null;
  switch (key) {
    case 'ArrowDown':
      return count > 0 ? { kind: 'move', index: index < 0 ? 0 : (index + 1) % count } : null;
    case 'ArrowUp':
      return count > 0 ? { kind: 'move', index: index < 0 ? count - 1 : (index - 1 + count) % count } : null;
    case 'Enter':
      return index >= 0 && index < count ? { kind: 'pick', index } : null;
    case 'Escape':
      return { kind: 'close' };
    default:
      return null;
  }
}
