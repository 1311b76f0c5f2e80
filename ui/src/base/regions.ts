import { layerOpen, tabbables } from './layers';

// The parts of the window (tabs bar, rail, and the shown view's columns) are regions marked
// with `data-region`. F6 and Shift+F6 move the focus from one to the next, as in other desktop
// programs: the way out of a terminal, where Tab belongs to the shell. Each region gets back
// the element that last had the focus in it.

const lastIn = new WeakMap<Element, HTMLElement>();

function regions(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[data-region]')).filter((el) => el.getClientRects().length > 0 && !el.closest('[hidden]'));
}

function remember(ev: FocusEvent): void {
  const t = ev.target;
  if (!(t instanceof HTMLElement)) return;
  const region = t.closest('[data-region]');
  if (region) lastIn.set(region, t);
}

/** Moves the focus to the next region (the previous with `back`); false when there is none. */
export function cycleRegion(back: boolean): boolean {
  const list = regions();
  if (list.length === 0) return false;
  const active = document.activeElement;
  const at = list.findIndex((r) => r.contains(active));
  for (let k = 1; k <= list.length; k++) {
    const i = at < 0 ? (back ? list.length - k : k - 1) : (at + (back ? -k : k) + list.length * 2) % list.length;
    const region = list[i] as HTMLElement;
    const last = lastIn.get(region);
    const target = last && last.isConnected && region.contains(last) && tabbables(region).includes(last) ? last : tabbables(region)[0];
    if (target) {
      target.focus();
      return true;
    }
  }
  return false;
}

/** Installs F6 / Shift+F6 on the window, ahead of the terminal; `skip` leaves the key to a
 *  full-screen program. */
export function installRegionKeys(skip: () => boolean, target: Window = window): () => void {
  const onKey = (ev: KeyboardEvent) => {
    if (ev.key !== 'F6' || ev.ctrlKey || ev.altKey || ev.metaKey || layerOpen() || skip()) return;
    if (cycleRegion(ev.shiftKey)) {
      ev.preventDefault();
      ev.stopPropagation();
    }
  };
  target.addEventListener('keydown', onKey, true);
  target.document.addEventListener('focusin', remember, true);
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.document.removeEventListener('focusin', remember, true);
  };
}
