import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { keyIntent, type KeyPress } from './keys';
import { moveFocus, selectionSpan, type Cell, type Direction } from './selection';

const grid = { cols: 10, lastRow: 4 };

describe('keyboard selection', () => {
  it.each<[Cell, Direction, Cell]>([
    [{ row: 2, col: 9 }, 'right', { row: 3, col: 0 }],
    [{ row: 2, col: 0 }, 'left', { row: 1, col: 9 }],
    [{ row: 2, col: 4 }, 'up', { row: 1, col: 4 }],
    [{ row: 2, col: 4 }, 'down', { row: 3, col: 4 }],
    [{ row: 0, col: 0 }, 'left', { row: 0, col: 0 }],
    [{ row: 0, col: 3 }, 'up', { row: 0, col: 3 }],
    [{ row: 4, col: 9 }, 'right', { row: 4, col: 9 }],
    [{ row: 4, col: 2 }, 'down', { row: 4, col: 2 }],
  ])('from %j %s goes to %j', (from, dir, want) => {
    expect(moveFocus(from, dir, grid)).toEqual(want);
  });

  it.each([
    [{ row: 1, col: 8 }, { row: 2, col: 1 }, { row: 1, col: 8, length: 3 }],
    [{ row: 2, col: 1 }, { row: 1, col: 8 }, { row: 1, col: 8, length: 3 }],
    [{ row: 3, col: 3 }, { row: 3, col: 3 }, null],
  ])('anchor %j and focus %j select %j', (anchor, focus, want) => {
    expect(selectionSpan(anchor, focus, 10)).toEqual(want);
  });

  it('selects across a wrapped row in the widget', async () => {
    const term = new Terminal({ cols: 10, rows: 4, allowProposedApi: true });
    await new Promise<void>((r) => term.write('0123456789abcdef', r));
    let focus: Cell = { row: 0, col: 7 };
    for (let i = 0; i < 5; i++) focus = moveFocus(focus, 'right', { cols: 10, lastRow: 3 });
    const span = selectionSpan({ row: 0, col: 7 }, focus, 10);
    expect(span).toEqual({ row: 0, col: 7, length: 5 });
    // the cells the span covers, read row by row as the widget's selection would
    const buf = term.buffer.active;
    let text = '';
    for (let pos = span!.row * 10 + span!.col, left = span!.length; left > 0; pos++, left--) {
      text += buf.getLine(Math.floor(pos / 10))?.translateToString(false, pos % 10, (pos % 10) + 1) ?? '';
    }
    expect(text).toBe('789ab');
  });
});

const press = (code: string, mods: Partial<KeyPress> = {}, key = ''): KeyPress => ({
  type: 'keydown', code, key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods,
});

describe('terminal key table', () => {
  it.each<[string, KeyPress, boolean, ReturnType<typeof keyIntent>]>([
    ['Ctrl+V elsewhere', press('KeyV', { ctrlKey: true }), false, { kind: 'paste' }],
    ['Ctrl+V on macOS goes to the shell', press('KeyV', { ctrlKey: true }), true, null],
    ['Cmd+V on macOS', press('KeyV', { metaKey: true }), true, { kind: 'paste' }],
    ['Ctrl+Alt+V', press('KeyV', { ctrlKey: true, altKey: true }), false, null],
    ['Ctrl+C', press('KeyC', { ctrlKey: true }), false, { kind: 'copy' }],
    ['Ctrl+C on macOS', press('KeyC', { ctrlKey: true }), true, { kind: 'copy' }],
    ['Cmd+Ctrl+C', press('KeyC', { ctrlKey: true, metaKey: true }), true, null],
    ['Alt+3', press('Digit3', { altKey: true }, '£'), false, { kind: 'snippet', digit: 3 }],
    ['Ctrl+Alt+3', press('Digit3', { altKey: true, ctrlKey: true }), false, null],
    ['Alt+0', press('Digit0', { altKey: true }), false, null],
    ['Ctrl+S', press('KeyS', { ctrlKey: true }), false, { kind: 'save' }],
    ['Ctrl+Alt+S', press('KeyS', { ctrlKey: true, altKey: true }), false, null],
    ['Shift+Right', press('ArrowRight', { shiftKey: true }, 'ArrowRight'), false, { kind: 'select', dir: 'right' }],
    ['Shift+Ctrl+Left', press('ArrowLeft', { shiftKey: true, ctrlKey: true }, 'ArrowLeft'), false, null],
    ['plain Up', press('ArrowUp', {}, 'ArrowUp'), false, null],
    ['key-up of Ctrl+V', { ...press('KeyV', { ctrlKey: true }), type: 'keyup' }, false, null],
  ])('%s', (_name, ev, mac, want) => {
    expect(keyIntent(ev, mac)).toEqual(want);
  });
});
