import { installBusyGuard } from './busy';
import { layerOpen, tabbables, topLayer } from './layers';

// Where the focus goes when what had it is gone: never to the bare page, where the next key
// does nothing a person can see. Three rules, the same for every view:
// - an action says what the person uses next (`focusSoon`: the row just made, the new tab's
//   pane, the field again), and the focus goes there as soon as it is on the screen — unless the
//   person has pressed a key or the pointer meanwhile;
// - when the focused element disappears, is hidden or turns disabled (a section gave way to
//   another), the focus goes to the nearest part still there: the current item
//   (tab index 0) or first stop of its closest surviving ancestor within its part of the window,
//   else the shown view's main part, else its first stop;
// - Tab from the last stop of the page goes around to the first (Shift+Tab the other way),
//   instead of leaving for the bare page.
// A press of the pointer on an empty spot is left alone: that is the person's own choice. A busy
// button is not among the lost: it stays focused, marked aria-disabled (busy.ts), whose guard
// the keeper starts with it.

interface Intent {
  find: () => HTMLElement | null | undefined;
  until: number;
}

let intent: Intent | null = null;
let last: { el: HTMLElement; path: HTMLElement[] } | null = null;
let pointerAt = 0;
let checkQueued = false;

function pathOf(el: HTMLElement): HTMLElement[] {
  const path: HTMLElement[] = [];
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    path.push(p);
    if (p.hasAttribute('data-region')) break;
  }
  return path;
}

function isShown(el: HTMLElement): boolean {
  return el.isConnected && el.getClientRects().length > 0 && !el.closest('[hidden], [inert]');
}

function focusable(el: HTMLElement): boolean {
  return isShown(el) && !(el as HTMLButtonElement).disabled;
}

function lost(): boolean {
  const a = document.activeElement;
  if (!a || a === document.body || !a.isConnected) return true;
  // Chromium leaves the focus on an element that turned disabled or hidden; it takes no keys.
  return a instanceof HTMLElement && !focusable(a);
}

/** Focuses `el`; true when it took the focus. */
function put(el: HTMLElement | null | undefined): boolean {
  if (!el || !focusable(el)) return false;
  el.focus();
  return document.activeElement === el;
}

/** Where the keys start in a part: what it marks with data-entry (that element, or the current
 *  item inside it), else its current item (tab index 0), else its first stop. A view marks its
 *  list so that the start is not some toggle that happens to come first. */
function entryOf(root: HTMLElement): HTMLElement | undefined {
  const marked = Array.from(root.querySelectorAll<HTMLElement>('[data-entry]')).find(isShown);
  if (marked && marked !== root) {
    const inner = focusable(marked) && marked.tabIndex >= 0 ? marked : entryOf(marked);
    if (inner) return inner;
  }
  const current = Array.from(root.querySelectorAll<HTMLElement>('[tabindex="0"]')).find(focusable);
  return current ?? tabbables(root)[0];
}

/** The entry of the shown view's main part. */
function viewEntry(): HTMLElement | undefined {
  const view = shownView();
  if (!view) return undefined;
  const main = view.querySelector<HTMLElement>('[data-region="main"]');
  return main && isShown(main) ? entryOf(main) : tabbables(view)[0];
}

function shownView(): HTMLElement | null {
  return Array.from(document.querySelectorAll<HTMLElement>('.stage-view')).find((v) => !v.hidden) ?? null;
}

/** Puts the focus back on something after it was lost: inside the open dialog or menu when
 *  there is one (its own button went busy), else on the page. */
function recover(): void {
  if (!lost()) return;
  const scope = topLayer();
  if (intent && Date.now() <= intent.until && put(within(scope, intent.find()))) {
    intent = null;
    return;
  }
  if (last) {
    if (put(within(scope, last.el))) return;
    for (const p of last.path) {
      if (!isShown(p) || (scope && !scope.contains(p))) continue;
      if (put(entryOf(p))) return;
    }
  }
  if (scope) {
    put(tabbables(scope)[0] ?? scope);
    return;
  }
  if (put(viewEntry())) return;
  const view = shownView();
  if (view && put(tabbables(view)[0])) return;
  put(tabbables(document.body)[0]);
}

/** Looks again once the page has settled: the view's own effects focus first. */
function queueCheck(): void {
  if (checkQueued) return;
  checkQueued = true;
  requestAnimationFrame(() => {
    setTimeout(() => {
      checkQueued = false;
      tryIntent();
      // A press on an empty spot took the focus on purpose.
      if (Date.now() - pointerAt < 300) return;
      recover();
    }, 0);
  });
}

/** `el` when it lies in `scope` (or there is no scope). */
function within(scope: HTMLElement | null, el: HTMLElement | null | undefined): HTMLElement | null {
  return el && (!scope || scope.contains(el)) ? el : null;
}

function tryIntent(): void {
  if (!intent) return;
  if (Date.now() > intent.until) {
    intent = null;
    return;
  }
  if (put(within(topLayer(), intent.find()))) intent = null;
}

/**
 * Says where the focus goes after an action: `find` is asked now and whenever the page changes
 * (for up to `within` ms) until it gives an element that takes the focus. A key or pointer press
 * of the person's own in the meantime cancels it.
 */
export function focusSoon(find: () => HTMLElement | null | undefined, within = 5000): void {
  intent = { find, until: Date.now() + within };
  queueCheck();
}

/** The person went to a view by a key of its own (a section's hotkey): the keys work there
 *  next, wherever the focus was — also in the tabs bar, which stays on the screen. */
export function focusShownView(): void {
  focusSoon(() => viewEntry());
}

function onFocusIn(ev: FocusEvent): void {
  const t = ev.target;
  if (t instanceof HTMLElement && t !== document.body) last = { el: t, path: pathOf(t) };
}

function onFocusOut(ev: FocusEvent): void {
  if (ev.relatedTarget === null) queueCheck();
}

function onPointer(): void {
  pointerAt = Date.now();
  intent = null;
}

function onKeyDownEarly(ev: KeyboardEvent): void {
  // The person's own next key: what an earlier action asked for no longer matters.
  if (intent && !['Shift', 'Control', 'Alt', 'Meta'].includes(ev.key)) intent = null;
}

function onKeyDownLate(ev: KeyboardEvent): void {
  if (ev.key !== 'Tab' || ev.defaultPrevented || ev.ctrlKey || ev.altKey || ev.metaKey || layerOpen()) return;
  const a = document.activeElement;
  if (!(a instanceof HTMLElement) || a === document.body) return;
  const stops = tabbables(document.body);
  if (stops.length === 0) return;
  const edge = ev.shiftKey ? stops[0] : stops[stops.length - 1];
  if (a !== edge) return;
  ev.preventDefault();
  (ev.shiftKey ? stops[stops.length - 1] : stops[0])?.focus();
}

/** Starts the rules on the page; gives the function that stops them. */
export function installFocusKeeper(): () => void {
  // Cheap tests only here (it runs after every change of the page, a terminal's output too):
  // the layout is read once, in the queued check.
  const observer = new MutationObserver((records) => {
    if (intent) return queueCheck();
    const a = document.activeElement;
    if (!a || a === document.body || !a.isConnected) return queueCheck();
    for (const r of records) {
      if (r.type === 'attributes' && r.target instanceof Element && r.target.contains(a)) return queueCheck();
    }
  });
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
  document.addEventListener('focusin', onFocusIn, true);
  document.addEventListener('focusout', onFocusOut, true);
  window.addEventListener('pointerdown', onPointer, true);
  window.addEventListener('keydown', onKeyDownEarly, true);
  window.addEventListener('keydown', onKeyDownLate);
  const stopGuard = installBusyGuard();
  return () => {
    stopGuard();
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('focusout', onFocusOut, true);
    window.removeEventListener('pointerdown', onPointer, true);
    window.removeEventListener('keydown', onKeyDownEarly, true);
    window.removeEventListener('keydown', onKeyDownLate);
    intent = null;
    last = null;
  };
}
