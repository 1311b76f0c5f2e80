import { useLayoutEffect, useRef, type RefObject } from 'react';

// Dialogs, menus and drop-down lists are layers over the page. One stack of them gives every
// layer the same keyboard rules: Escape closes the top one only; a modal layer keeps Tab inside
// and takes the focus back when it strays; Tab out of a menu closes it; and when a layer closes,
// the focus goes back where it was before the layer opened — or, when that element is gone by
// then (the deleted host), to what stands nearest in its place.

const TABBABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]';

function shown(el: HTMLElement): boolean {
  if (el.closest('[hidden], [inert]')) return false;
  // The inside of a folded <details> keeps its boxes but takes no focus; its own summary does.
  for (let d = el.closest('details:not([open])'); d; d = d.parentElement?.closest('details:not([open])') ?? null) {
    if (!(el.tagName === 'SUMMARY' && el.parentElement === d)) return false;
  }
  if (el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

/** The elements Tab stops at inside `root`, in their order. */
export function tabbables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && (el as HTMLInputElement).type !== 'hidden' && shown(el),
  );
}

interface Layer {
  ref: RefObject<HTMLElement | null>;
  close: () => void;
  modal: boolean;
  /** Where the focus was when the layer opened, and that element's ancestors then. */
  origin: Origin;
}

interface Origin {
  el: HTMLElement | null;
  path: HTMLElement[];
}

const stack: Layer[] = [];

// The key being pressed now (between its key-down and key-up). A layer that closes because of
// it (Enter in a prompt, Space on "Отмена") hands the focus back while the key is still going
// on: its key press and key-up would then reach the element that got the focus back and press
// it — the dialog opening again. The rest of that key is swallowed instead.
let keyDown: KeyboardEvent | null = null;
let swallow: string | null = null;

function onAnyKeyDown(ev: KeyboardEvent): void {
  // The key held down past the closing goes on repeating: still not the new focus's.
  if (ev.repeat && swallow !== null && ev.code === swallow) {
    ev.preventDefault();
    ev.stopImmediatePropagation();
    return;
  }
  keyDown = ev;
  swallow = null;
}

function onAnyKeyUp(ev: KeyboardEvent): void {
  if (swallow !== null && ev.code === swallow) {
    ev.preventDefault();
    ev.stopImmediatePropagation();
  }
  if (keyDown?.code === ev.code) keyDown = null;
  if (swallow === ev.code) swallow = null;
}

function onAnyKeyPress(ev: KeyboardEvent): void {
  if (swallow !== null && ev.code === swallow) {
    ev.preventDefault();
    ev.stopImmediatePropagation();
  }
}

let keysWatched = false;
function watchKeys(): void {
  if (keysWatched || typeof window === 'undefined') return;
  keysWatched = true;
  window.addEventListener('keydown', onAnyKeyDown, true);
  window.addEventListener('keypress', onAnyKeyPress, true);
  window.addEventListener('keyup', onAnyKeyUp, true);
  // A key released outside the window sends no key-up here.
  window.addEventListener('blur', () => {
    keyDown = null;
    swallow = null;
  });
}

/** The key that is down now no longer acts: its default (a button's press on Enter) is
 *  prevented while it is still being handled, and its key press and key-up are dropped. */
function swallowKeyNow(): void {
  const ev = keyDown;
  // A modifier held while a click closed the layer is not what closed it.
  if (!ev || ['Shift', 'Control', 'Alt', 'Meta'].includes(ev.key)) return;
  // Still being handled: preventing its default stops the key press that would follow.
  if (ev.eventPhase !== 0) ev.preventDefault();
  swallow = ev.code;
}
// A layer that closed a moment ago and has not given the focus back yet. A layer that opens in
// the same moment (the dialog a menu item opened) takes over its origin instead.
let leaving: Origin | null = null;

/** Where the focus is now, with the element's ancestors. */
function focusNow(): Origin {
  const el = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  // Its ancestors up to the part of the window it is in: when that part is gone too (the
  // section gave way to a new tab), the focus is not moved into some other part.
  const path: HTMLElement[] = [];
  for (let p = el?.parentElement ?? null; p && p !== document.body; p = p.parentElement) {
    path.push(p);
    if (p.hasAttribute('data-region')) break;
  }
  return { el, path };
}

function focusLost(): boolean {
  const a = document.activeElement;
  return !a || a === document.body || !a.isConnected;
}

/** Gives the focus back to where a layer was opened from; when that element is gone, to the
 *  nearest ancestor still there: its current item (tab index 0) of a list, or its first stop. */
function giveBack(origin: Origin): void {
  if (!focusLost()) return;
  const { el, path } = origin;
  // Under another layer still open (a dialog that opened this one), the focus stays in that one.
  const below = top()?.ref.current ?? null;
  if (el?.isConnected && shown(el) && (!below || below.contains(el))) {
    el.focus();
    if (document.activeElement === el) return;
  }
  if (below) {
    (tabbables(below)[0] ?? below).focus();
    return;
  }
  for (const p of path) {
    if (!p.isConnected) continue;
    const target = p.querySelector<HTMLElement>('[tabindex="0"]') ?? tabbables(p)[0];
    if (!target) continue;
    target.focus();
    if (document.activeElement === target) return;
  }
}

function top(): Layer | undefined {
  return stack[stack.length - 1];
}

function inLayerFrom(index: number, node: Node | null): boolean {
  if (!node) return false;
  for (let i = index; i < stack.length; i++) {
    if (stack[i]?.ref.current?.contains(node)) return true;
  }
  return false;
}

function topModalIndex(): number {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i]?.modal) return i;
  return -1;
}

function onKey(ev: KeyboardEvent): void {
  const layer = top();
  if (!layer || ev.defaultPrevented) return;
  if (ev.key === 'Escape' && !ev.isComposing) {
    ev.preventDefault();
    ev.stopPropagation();
    layer.close();
    return;
  }
  if (ev.key !== 'Tab' || ev.ctrlKey || ev.altKey || ev.metaKey) return;
  const el = layer.ref.current;
  if (!el) return;
  if (!layer.modal) {
    // A menu is left with Tab: it closes and the focus goes back to its button.
    ev.preventDefault();
    layer.close();
    return;
  }
  const stops = tabbables(el);
  ev.preventDefault();
  if (stops.length === 0) {
    el.focus();
    return;
  }
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = ev.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
  // A stop that refuses the focus is passed over, so Tab never stays where it was.
  for (let i = 0; i < stops.length; i++) {
    const stop = stops[(next + (ev.shiftKey ? -i : i) + stops.length) % stops.length];
    stop?.focus();
    if (document.activeElement === stop) return;
  }
}

function onFocusIn(ev: FocusEvent): void {
  const m = topModalIndex();
  if (m < 0) return;
  if (inLayerFrom(m, ev.target as Node)) return;
  // Something behind the dialog took the focus (a terminal focusing itself): it goes back.
  const el = stack[m]?.ref.current;
  if (el) (tabbables(el)[0] ?? el).focus();
}

function push(layer: Layer): void {
  watchKeys();
  if (stack.length === 0) {
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
  }
  stack.push(layer);
}

function pop(layer: Layer): void {
  const i = stack.indexOf(layer);
  if (i < 0) return;
  stack.splice(i, 1);
  swallowKeyNow();
  if (stack.length === 0) {
    window.removeEventListener('keydown', onKey, true);
    document.removeEventListener('focusin', onFocusIn, true);
  }
  const origin = layer.origin;
  leaving = origin;
  queueMicrotask(() => {
    if (leaving !== origin) return;
    leaving = null;
    giveBack(origin);
  });
}

/** The element of the top layer, or null when none is open. */
export function topLayer(): HTMLElement | null {
  return top()?.ref.current ?? null;
}

/** Whether any layer (dialog, menu) is open now. */
export function layerOpen(): boolean {
  return stack.length > 0;
}

/**
 * Makes the element a layer while the component is mounted. `onClose` may change between
 * renders. A modal layer's first focus goes to what its children focused themselves (an
 * autofocus field), else to `initialFocus`, else to its first stop.
 */
export function useLayer(ref: RefObject<HTMLElement | null>, onClose: () => void, opts: { modal: boolean; initialFocus?: () => HTMLElement | null | undefined }): void {
  const close = useRef(onClose);
  const initial = useRef(opts.initialFocus);
  // Where the focus was before this layer: read while rendering, ahead of the autofocus of
  // its fields.
  const before = useRef<Origin | null>(null);
  if (before.current === null) before.current = focusNow();
  useLayoutEffect(() => {
    close.current = onClose;
    initial.current = opts.initialFocus;
  });
  const modal = opts.modal;
  useLayoutEffect(() => {
    // A layer that closed in this same moment (the menu whose item opened this dialog) hands
    // over its own origin: the focus goes back past both.
    const origin = leaving ?? before.current ?? focusNow();
    leaving = null;
    const layer: Layer = { ref, close: () => close.current(), modal, origin };
    push(layer);
    const el = ref.current;
    if (el && !el.contains(document.activeElement)) {
      const target = initial.current?.() ?? (modal ? tabbables(el)[0] : null) ?? el;
      target.focus();
      // A layer placed after its first paint (a drop-down measured against its button) cannot
      // take the focus while hidden: it takes it once shown.
      if (document.activeElement !== target) {
        requestAnimationFrame(() => {
          if (target.isConnected && !el.contains(document.activeElement)) target.focus();
        });
      }
    }
    return () => pop(layer);
  }, [ref, modal]);
}
