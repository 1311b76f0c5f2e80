// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Dialog, PromptDialog } from './Dialog';
import { MenuButton } from './Menu';

// jsdom lays nothing out; every element counts as shown.
beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  HTMLElement.prototype.getClientRects = function () {
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  };
});

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const button = (name: string) =>
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent === name) as HTMLButtonElement;
/** The text of the focused element as read out (icons say nothing). */
const active = () => {
  const copy = document.activeElement?.cloneNode(true) as HTMLElement | undefined;
  copy?.querySelectorAll('[aria-hidden="true"]').forEach((n) => n.remove());
  return copy?.textContent ?? '';
};

async function key(k: string, shiftKey = false) {
  await act(async () => {
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));
    await Promise.resolve();
  });
}
async function press(name: string) {
  await act(async () => {
    const b = button(name);
    b.focus();
    b.click();
    await Promise.resolve();
  });
}

function Nested() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOuter(true)}>open</button>
      {outer && (
        <Dialog title="outer" onClose={() => setOuter(false)} footer={<button type="button">last</button>}>
          <button type="button" onClick={() => setInner(true)}>deeper</button>
          {inner && (
            <Dialog title="inner" onClose={() => setInner(false)}>
              <button type="button">inside</button>
            </Dialog>
          )}
        </Dialog>
      )}
    </>
  );
}

describe('layers', () => {
  it('closes only the top dialog on Escape and gives the focus back step by step', async () => {
    act(() => root.render(<Nested />));
    await press('open');
    expect(active()).toBe('deeper');
    await press('deeper');
    expect(active()).toBe('inside');
    await key('Escape');
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(active()).toBe('deeper');
    await key('Escape');
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(0);
    expect(active()).toBe('open');
  });

  it('keeps Tab inside the dialog, around both ends', async () => {
    act(() => root.render(<Nested />));
    await press('open');
    await key('Tab');
    expect(active()).toBe('last');
    await key('Tab');
    expect(active()).toBe('deeper');
    await key('Tab', true);
    expect(active()).toBe('last');
  });

  it('stops Tab at a folded section\'s summary, not inside it', async () => {
    act(() => root.render(
      <Dialog title="files" onClose={() => {}} footer={<button type="button">last</button>}>
        <button type="button">pick</button>
        <details>
          <summary>more</summary>
          <button type="button">copy</button>
        </details>
      </Dialog>,
    ));
    button('pick').focus();
    await key('Tab');
    expect(active()).toBe('more');
    await key('Tab');
    expect(active()).toBe('last');
    act(() => document.querySelector('details')!.setAttribute('open', ''));
    await key('Tab', true);
    expect(active()).toBe('copy');
  });

  it('shows no tooltip on a menu button while its menu is open over the place the tooltip would take', async () => {
    act(() => root.render(<MenuButton title="more" entries={[{ label: 'one', run: () => {} }]}>menu</MenuButton>));
    button('menu').focus();
    expect(button('menu').getAttribute('title')).toBe('more');
    await key('ArrowDown');
    expect(active()).toBe('one');
    expect(button('menu').hasAttribute('title')).toBe(false);
    await key('Escape');
    expect(button('menu').getAttribute('title')).toBe('more');
  });

  it('hands the focus from a menu to the dialog its item opened, and back to the menu button', async () => {
    function WithMenu() {
      const [ask, setAsk] = useState(false);
      return (
        <>
          <MenuButton entries={[{ label: 'one', run: () => {} }, { label: 'ask', run: () => setAsk(true) }]}>menu</MenuButton>
          {ask && (
            <Dialog title="asked" onClose={() => setAsk(false)}>
              <button type="button">fine</button>
            </Dialog>
          )}
        </>
      );
    }
    act(() => root.render(<WithMenu />));
    button('menu').focus();
    await key('ArrowUp');
    // Up opens on the last item; the arrows go around
    expect(active()).toBe('ask');
    await key('ArrowDown');
    expect(active()).toBe('one');
    await key('End');
    await act(async () => {
      (document.activeElement as HTMLElement).click();
      await Promise.resolve();
    });
    expect(active()).toBe('fine');
    await key('Escape');
    expect(active()).toBe('menu');
  });

  it('keeps the Enter that confirmed a prompt from reaching the button the focus goes back to', async () => {
    const made: string[] = [];
    let opened = 0;
    function Opener() {
      const [ask, setAsk] = useState(false);
      return (
        <>
          <button type="button" onClick={() => { opened++; setAsk(true); }}>new</button>
          {ask && <PromptDialog title="name" onDone={(v) => { if (v) made.push(v); setAsk(false); }} />}
        </>
      );
    }
    act(() => root.render(<Opener />));
    await press('new');
    const input = document.activeElement as HTMLInputElement;
    expect(input.tagName).toBe('INPUT');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'docs');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
      await Promise.resolve();
    });
    expect(made).toEqual(['docs']);
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(0);
    expect(active()).toBe('new');
    // the rest of the key (its key press, which presses a focused button, and its key-up) goes nowhere
    let reached = 0;
    const opener = button('new');
    opener.addEventListener('keypress', () => reached++);
    opener.addEventListener('keyup', () => reached++);
    opener.dispatchEvent(new KeyboardEvent('keypress', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    opener.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    expect(reached).toBe(0);
    // the next press of the key is the button's again
    opener.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    opener.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    expect(reached).toBe(1);
    expect(opened).toBe(1);
  });
});
