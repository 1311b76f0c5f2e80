import { beforeEach, describe, expect, it } from 'vitest';
import { RpcClient } from '../rpc/client';
import { FakeCore, memoryKeys } from '../testing/fakeCore';
import { createApp } from '../store/app';
import { prefs } from '../prefs/prefs';
import { handleKey } from './hotkeyListener';
import { registerTabControls } from '../base/tabControls';
import type { KeyPress } from '../base/hotkeys';

const ctrl = (code: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  code, metaKey: false, ctrlKey: true, altKey: false, shiftKey: false, ...extra,
});
const cmd = (code: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  code, metaKey: true, ctrlKey: false, altKey: false, shiftKey: false, ...extra,
});

function appWithTabs(n: number) {
  const core = new FakeCore();
  const app = createApp({
    rpc: new RpcClient(core.factory),
    site: () => ({ desktop: false, local: undefined, protocol: 'http:', host: 'h' }),
    keys: memoryKeys(),
  });
  for (let i = 0; i < n; i++) app.openLocalTerminal();
  return app;
}

beforeEach(() => {
  prefs.set({ termSize: 13 });
});

describe('hotkeys on the frame', () => {
  it('leaves every key to a full-screen program in the shown terminal', () => {
    const app = appWithTabs(1);
    let alt = true;
    const off = registerTabControls('tab-1', { altScreen: () => alt });
    expect(handleKey(app, cmd('KeyW'), true)).toBe(false);
    expect(app.store.get().tabs).toHaveLength(1);
    alt = false;
    expect(handleKey(app, cmd('KeyW'), true)).toBe(true);
    expect(app.store.get().tabs).toHaveLength(0);
    off();
  });

  it('Ctrl+Tab with a section shown shows the first tab, then cycles', () => {
    const app = appWithTabs(3);
    app.show('hosts');
    handleKey(app, ctrl('Tab'), false);
    expect(app.store.get().view).toEqual({ kind: 'tab', tabId: 'tab-1' });
    handleKey(app, ctrl('Tab', { shiftKey: true }), false);
    expect(app.store.get().view).toEqual({ kind: 'tab', tabId: 'tab-3' });
  });

  it.each([
    ['Ctrl+Tab without tabs', 0, ctrl('Tab')],
    ['Ctrl+W with a section shown', 0, ctrl('KeyW')],
    ['Ctrl+5 with two tabs', 2, ctrl('Digit5')],
    ['Ctrl+F outside a terminal', 0, ctrl('KeyF')],
  ])('lets %s pass', (_l, tabs, key) => {
    const app = appWithTabs(tabs);
    app.show('hosts');
    expect(handleKey(app, key, false)).toBe(false);
  });

  it('Cmd+Plus enlarges the terminal font up to 22 and no further; Cmd+0 resets', () => {
    const app = appWithTabs(0);
    for (let i = 0; i < 12; i++) handleKey(app, cmd('Equal', { shiftKey: i % 2 === 0 }), true);
    expect(prefs.get().termSize).toBe(22);
    handleKey(app, cmd('Minus'), true);
    expect(prefs.get().termSize).toBe(21);
    handleKey(app, cmd('Digit0'), true);
    expect(prefs.get().termSize).toBe(13);
  });

  it('sends find and clear to the shown terminal only', () => {
    const app = appWithTabs(1);
    const calls: string[] = [];
    const off = registerTabControls('tab-1', { find: () => calls.push('find'), clear: () => calls.push('clear') });
    expect(handleKey(app, ctrl('KeyF'), false)).toBe(true);
    expect(handleKey(app, ctrl('KeyK'), false)).toBe(true);
    app.show('settings');
    expect(handleKey(app, ctrl('KeyK'), false)).toBe(false);
    expect(calls).toEqual(['find', 'clear']);
    off();
  });
});
