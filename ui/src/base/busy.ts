// A control whose action is running keeps the keyboard's place. A `disabled` button drops the
// focus the moment it turns busy, and the focus keeper then has to guess a stop nearby — where a
// second Enter does something else entirely. So a busy control is only marked `aria-disabled`:
// it looks and reads as unavailable, stays focused, and its activation is ignored until the
// action ends (`installBusyGuard`, once for the page). When the action is over, it says where
// the focus goes next (focusSoon) if the control itself is gone or no longer of use.
//
//   <button type="button" className="btn" {...busyControl(action.busy, !ready)} onClick={save}>…
//
// `unavailable` is the lasting reason a control can't be used (an empty field): that one stays a
// real `disabled`, out of the Tab order.

/** The attributes of a control that may be busy: `aria-disabled` while busy, `disabled` when it
 *  can't be used at all. */
export function busyControl(busy: boolean, unavailable = false): { disabled: boolean; 'aria-disabled': true | undefined } {
  return { disabled: unavailable, 'aria-disabled': busy ? true : undefined };
}

/** The control an event lands on, when it is marked `aria-disabled`. */
function blockedControl(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const el = target.closest('[aria-disabled="true"]');
  return el && el.matches('button, input, select, textarea, [role="button"], [role="radio"], [role="switch"], [role="checkbox"], [role="menuitem"]') ? el : null;
}

function onClick(ev: MouseEvent): void {
  if (!blockedControl(ev.target)) return;
  // Before the page's own handlers, and without the default: a check box does not flip.
  ev.preventDefault();
  ev.stopImmediatePropagation();
}

function onKeyDown(ev: KeyboardEvent): void {
  // A field's Enter submits its form through the page's handler, not a click: a busy field's
  // keys other than Tab and Escape wait as well.
  if (ev.key === 'Tab' || ev.key === 'Escape' || !blockedControl(ev.target)) return;
  if (ev.key === 'Enter' || ev.key === ' ' || ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    ev.stopImmediatePropagation();
  }
}

/** Ignores activation of controls marked `aria-disabled` (clicks, Enter, Space, the arrows that
 *  open a picker) for the whole page; gives the function that stops it. */
export function installBusyGuard(): () => void {
  window.addEventListener('click', onClick, true);
  window.addEventListener('keydown', onKeyDown, true);
  return () => {
    window.removeEventListener('click', onClick, true);
    window.removeEventListener('keydown', onKeyDown, true);
  };
}
