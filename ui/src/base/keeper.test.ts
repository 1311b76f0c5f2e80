// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { focusSoon, installFocusKeeper } from './keeper';

// jsdom lays nothing out; every element counts as shown.
beforeAll(() => {
  HTMLElement.prototype.getClientRects = function () {
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  };
});

let stop: () => void;
beforeEach(() => {
  document.body.innerHTML = `
    <nav data-region="rail"><button id="rail">Хосты</button></nav>
    <main class="stage">
      <div class="stage-view">
        <section data-region="main">
          <div id="list"><div id="row1" tabindex="-1">a</div><div id="row2" tabindex="0">b</div></div>
          <div id="tools"><button id="made">Создать</button><button id="after">Ещё</button></div>
        </section>
      </div>
    </main>`;
  // The keeper looks again a frame and a task after a change: a fake clock runs exactly that,
  // however busy the machine is.
  vi.useFakeTimers();
  stop = installFocusKeeper();
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

// Past the queued check (a frame, then a task), with the observer's callbacks between.
const settle = () => vi.advanceTimersByTimeAsync(60);
const byId = (id: string) => document.getElementById(id) as HTMLElement;

describe('the focus keeper', () => {
  it.each([
    ['the focused button is removed', (el: HTMLElement) => el.remove(), 'after'],
    ['the focused button turns disabled', (el: HTMLElement) => el.setAttribute('disabled', ''), 'after'],
    ['its whole part is removed', () => byId('tools').remove(), 'row2'],
  ])('puts the focus on the nearest part still there when %s', async (_what, drop, want) => {
    byId('made').focus();
    drop(byId('made'));
    // jsdom moves no focus by itself when an element goes: as Chromium does, it is left on nothing
    if (document.activeElement === byId('made') && !byId('made').isConnected) (document.activeElement as HTMLElement).blur();
    await settle();
    expect(document.activeElement?.id).toBe(want);
  });

  it('moves the focus to what an action names once it appears, unless a key came first', async () => {
    byId('made').focus();
    focusSoon(() => document.getElementById('new-row'));
    await settle();
    expect(document.activeElement?.id).toBe('made');
    const row = document.createElement('div');
    row.id = 'new-row';
    row.tabIndex = -1;
    byId('list').append(row);
    await settle();
    expect(document.activeElement?.id).toBe('new-row');

    focusSoon(() => document.getElementById('late'));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));
    const late = document.createElement('button');
    late.id = 'late';
    byId('tools').append(late);
    await settle();
    expect(document.activeElement?.id).toBe('new-row');
  });

  it('goes around the ends of the page with Tab instead of leaving for the bare page', () => {
    const press = (shiftKey: boolean) => {
      const ev = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      document.activeElement!.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    byId('after').focus();
    expect(press(false)).toBe(true);
    expect(document.activeElement?.id).toBe('rail');
    expect(press(true)).toBe(true);
    expect(document.activeElement?.id).toBe('after');
    // inside the page Tab is the browser's own
    byId('rail').focus();
    expect(press(false)).toBe(false);
  });
});
