import { describe, expect, it } from 'vitest';
import { findHotkey, keyCaps, matchCombo, type KeyPress } from './hotkeys';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});

describe('hotkey matching', () => {
  it.each<[string, KeyPress, boolean, string | null]>([
    ['Cmd+W on macOS', press('KeyW', { metaKey: true }), true, 'tab.close'],
    ['Ctrl+W elsewhere', press('KeyW', { ctrlKey: true }), false, 'tab.close'],
    ['Ctrl+W on macOS is the shell\'s', press('KeyW', { ctrlKey: true }), true, null],
    ['Cmd+W with Alt too', press('KeyW', { metaKey: true, altKey: true }), true, null],
    ['Ctrl+Tab on macOS', press('Tab', { ctrlKey: true }), true, 'tab.next'],
    ['Ctrl+Shift+Tab', press('Tab', { ctrlKey: true, shiftKey: true }), false, 'tab.prev'],
    ['Cmd+Shift+] on macOS', press('BracketRight', { metaKey: true, shiftKey: true }), true, 'tab.next'],
    ['Ctrl+Shift+[ elsewhere', press('BracketLeft', { ctrlKey: true, shiftKey: true }), false, 'tab.prev'],
    ['Cmd+= enlarges', press('Equal', { metaKey: true }), true, 'font.up'],
    ['Cmd+Shift+= enlarges too', press('Equal', { metaKey: true, shiftKey: true }), true, 'font.up'],
    ['Ctrl+Minus', press('Minus', { ctrlKey: true }), false, 'font.down'],
    ['Ctrl+Shift+Minus is no hotkey', press('Minus', { ctrlKey: true, shiftKey: true }), false, null],
    ['Ctrl+0 resets', press('Digit0', { ctrlKey: true }), false, 'font.reset'],
    ['Ctrl+3 goes to a tab', press('Digit3', { ctrlKey: true }), false, 'tab.go'],
    ['Alt+3 is left to the terminal', press('Digit3', { altKey: true }), false, null],
    ['Ctrl+S is left to the terminal', press('KeyS', { ctrlKey: true }), false, null],
    ['Ctrl+Shift+S shows snippets', press('KeyS', { ctrlKey: true, shiftKey: true }), false, 'go.snippets'],
    ['Cmd+, opens settings', press('Comma', { metaKey: true }), true, 'go.settings'],
    ['plain T', press('KeyT'), false, null],
  ])('%s', (_label, ev, mac, id) => {
    expect(findHotkey(ev, mac)?.hotkey.id ?? null).toBe(id);
  });

  it('reads the digit of a numbered combo', () => {
    expect(matchCombo('mod+Digit#', press('Digit7', { ctrlKey: true }), false)).toEqual({ digit: 7 });
    expect(matchCombo('mod+Digit#', press('Digit0', { ctrlKey: true }), false)).toBeNull();
  });
});

describe('key caps', () => {
  it.each<[string, boolean, string[]]>([
    ['mod+shift+BracketRight', true, ['⌘', '⇧', ']']],
    ['mod+shift+BracketRight', false, ['Ctrl', 'Shift', ']']],
    ['ctrl+Tab', true, ['⌃', '⇥']],
    ['mod+Digit#', false, ['Ctrl', '1…9']],
    ['mod+Minus', true, ['⌘', '−']],
    ['alt+Digit0', false, ['Alt', '0']],
    ['mod+KeyK', false, ['Ctrl', 'K']],
  ])('%s (mac %s)', (combo, mac, caps) => {
    expect(keyCaps(combo, mac)).toEqual(caps);
  });
});
