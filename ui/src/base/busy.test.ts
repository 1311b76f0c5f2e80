// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { busyControl } from './busy';
import { installFocusKeeper } from './keeper';

beforeAll(() => {
  HTMLElement.prototype.getClientRects = function () {
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  };
});

let stop: () => void;
beforeEach(() => {
  document.body.innerHTML = `
    <main class="stage"><div class="stage-view"><section data-region="main">
      <input id="field" />
      <button id="save">Сохранить</button>
      <label><input id="switch" type="checkbox" role="switch" /></label>
    </section></div></main>`;
  vi.useFakeTimers();
  stop = installFocusKeeper();
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
/** Puts the attributes busyControl gives on an element, as React would. */
function apply(el: HTMLElement, attrs: ReturnType<typeof busyControl>): void {
  (el as HTMLButtonElement).disabled = attrs.disabled;
  if (attrs['aria-disabled']) el.setAttribute('aria-disabled', 'true');
  else el.removeAttribute('aria-disabled');
}

describe('a busy control', () => {
  it.each([
    [false, false, { disabled: false, 'aria-disabled': undefined }],
    [true, false, { disabled: false, 'aria-disabled': true }],
    [false, true, { disabled: true, 'aria-disabled': undefined }],
    [true, true, { disabled: true, 'aria-disabled': true }],
  ])('busy %s, unavailable %s: %o', (busy, unavailable, want) => {
    expect(busyControl(busy, unavailable)).toEqual(want);
  });

  it('keeps the focus while busy and takes it back into use when done', async () => {
    const save = byId('save');
    save.focus();
    apply(save, busyControl(true));
    await vi.advanceTimersByTimeAsync(60);
    expect(document.activeElement).toBe(save);
    apply(save, busyControl(false));
    await vi.advanceTimersByTimeAsync(60);
    expect(document.activeElement).toBe(save);
  });

  it('ignores clicks, Enter and Space while busy, and takes them again after', () => {
    const save = byId('save');
    const pressed = vi.fn();
    save.addEventListener('click', pressed);
    const keys = vi.fn();
    save.addEventListener('keydown', keys);
    apply(save, busyControl(true));
    save.click();
    for (const key of ['Enter', ' ']) save.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    // Tab still leaves it
    save.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    expect(pressed).not.toHaveBeenCalled();
    expect(keys.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(['Tab']);
    apply(save, busyControl(false));
    save.click();
    expect(pressed).toHaveBeenCalledTimes(1);
  });

  it('does not flip a busy switch, whether pressed itself or through its label', () => {
    const sw = byId<HTMLInputElement>('switch');
    const changed = vi.fn();
    sw.addEventListener('change', changed);
    apply(sw, busyControl(true));
    sw.click();
    (sw.parentElement as HTMLElement).click();
    expect(sw.checked).toBe(false);
    expect(changed).not.toHaveBeenCalled();
  });
});
