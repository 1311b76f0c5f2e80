import { useCallback, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { findByPrefix, gridKey, isTypeAheadKey, listKey, TypeAhead, type Orientation } from './keys';
import { pickerKey } from './picker';

// Hooks that put the key rules of keys.ts on the page: lists and menus whose items take the
// focus with the arrows, Home, End and the first letters of their names; radio groups that
// choose with the arrows; and the buttons that open a list with Down or Up.

/** The label an item is found by when its name is typed: `data-label`, else its text. */
function labelOf(el: HTMLElement): string {
  return el.dataset.label ?? el.getAttribute('aria-label') ?? el.textContent ?? '';
}

function usable(el: HTMLElement): boolean {
  return !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true' && el.getClientRects().length > 0;
}

/** The items of a container that take the focus, in their order. */
export function itemsOf(container: HTMLElement, selector: string): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(selector)).filter(usable);
}

export interface ListKeysOptions {
  /** Which elements are the items; buttons by default. */
  items?: string;
  orientation?: Orientation;
  wrap?: boolean;
  /** Jump to an item by typing the start of its name. */
  typeAhead?: boolean;
}

/**
 * Arrow keys, Home and End move the focus through the items of the list; typing the first
 * letters of an item's name goes to it. Gives the key-down handler for the list's container;
 * it handles only keys that moved and leaves the rest (Enter, Space) to the items.
 */
export function useListKeys(opts: ListKeysOptions = {}): (ev: ReactKeyboardEvent<HTMLElement>) => void {
  const typed = useRef(new TypeAhead());
  const { items = 'button', orientation = 'vertical', wrap = false, typeAhead = true } = opts;
  return useCallback(
    (ev: ReactKeyboardEvent<HTMLElement>) => {
      if (ev.defaultPrevented || ev.ctrlKey || ev.altKey || ev.metaKey) return;
      const target = ev.target as HTMLElement;
      // Keys typed into a field inside the list are the field's.
      if (target.closest('input, textarea, select, [contenteditable="true"]')) return;
      const list = itemsOf(ev.currentTarget, items);
      const at = list.findIndex((el) => el === target || el.contains(target));
      let next: number | null = null;
      if (typeAhead && isTypeAheadKey(ev, typed.current.typing)) {
        next = findByPrefix(list.map(labelOf), typed.current.push(ev.key, Date.now()), at);
        if (next === null) return;
      } else {
        if (ev.shiftKey) return;
        next = listKey(ev.key, at, list.length, { orientation, wrap });
      }
      if (next === null) return;
      ev.preventDefault();
      ev.stopPropagation();
      list[next]?.focus();
    },
    [items, orientation, wrap, typeAhead],
  );
}

/**
 * A radio group chosen with the arrows: the arrow picks and focuses the next option (around
 * the ends; in a grid of `columns`, Up and Down go a row). Only the chosen option should stay
 * in the Tab order (`tabIndex` 0 on it, -1 on the others): see `radioTabIndex`.
 */
export function useRadioKeys(columns?: number): (ev: ReactKeyboardEvent<HTMLElement>) => void {
  return useCallback(
    (ev: ReactKeyboardEvent<HTMLElement>) => {
      if (ev.ctrlKey || ev.altKey || ev.metaKey || ev.shiftKey) return;
      const list = itemsOf(ev.currentTarget, '[role="radio"]');
      const at = list.findIndex((el) => el === ev.target);
      const next = columns ? gridKey(ev.key, at, list.length, columns) : listKey(ev.key, at, list.length, { orientation: 'both', wrap: true });
      if (next === null || next === at) return;
      ev.preventDefault();
      const el = list[next];
      el?.focus();
      el?.click();
    },
    [columns],
  );
}

/** The Tab stop of a radio group: the chosen option, or the first when none is. */
export function radioTabIndex(checked: boolean, first: boolean, anyChecked: boolean): 0 | -1 {
  return checked || (!anyChecked && first) ? 0 : -1;
}

export type OpenFrom = 'first' | 'last';

/**
 * The state of a button that opens a list (a picker): a click toggles it; Down or Up on the
 * button opens it with the focus on its first or last item. Spread `button` on the button and
 * give the list `anchor`, `from` and `close`.
 */
export function usePicker(onOpen?: () => void) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [state, setState] = useState<{ open: boolean; from: OpenFrom }>({ open: false, from: 'first' });
  const opening = useRef(onOpen);
  opening.current = onOpen;
  const show = useCallback((from: OpenFrom = 'first') => {
    opening.current?.();
    setState({ open: true, from });
  }, []);
  const close = useCallback(() => setState((s) => (s.open ? { ...s, open: false } : s)), []);
  const onKeyDown = (ev: ReactKeyboardEvent<HTMLElement>) => {
    if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
    const action = pickerKey(ev.key, state.open, -1, 0);
    if (action?.kind !== 'open') return;
    ev.preventDefault();
    show(ev.key === 'ArrowUp' ? 'last' : 'first');
  };
  return {
    anchor,
    open: state.open,
    from: state.from,
    show,
    close,
    button: {
      ref: anchor,
      'aria-haspopup': 'menu' as const,
      'aria-expanded': state.open,
      onKeyDown,
      onClick: () => (state.open ? close() : show('first')),
    },
  };
}
