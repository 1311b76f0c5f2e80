import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { placeDropdown, placeMenu } from './placement';
import { itemsOf, useListKeys, usePicker, type OpenFrom } from './focus';
import { useLayer } from './layers';

export interface MenuItem {
  icon?: string;
  label: string;
  /** The reason the item cannot be used now, shown as its tooltip. */
  disabled?: string | false | null;
  danger?: boolean;
  run: () => void;
}

export type MenuEntry = MenuItem | 'separator';

/** Closes on a press outside `ref` (and `ignore`, the button of a list) and, with `onResize`,
 *  on a window resize. Escape and Tab are the layer's (layers.ts). */
function usePressOutside(ref: React.RefObject<HTMLElement | null>, onClose: () => void, opts: { ignore?: React.RefObject<HTMLElement | null>; resize?: boolean } = {}) {
  const { ignore, resize = false } = opts;
  useEffect(() => {
    const onDown = (ev: MouseEvent) => {
      const t = ev.target as Node;
      if (ref.current?.contains(t) || ignore?.current?.contains(t)) return;
      onClose();
    };
    const onResize = () => onClose();
    window.addEventListener('mousedown', onDown, true);
    if (resize) window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      if (resize) window.removeEventListener('resize', onResize);
    };
  }, [ref, ignore, onClose, resize]);
}

/** What takes the focus in a menu: its items, and the other buttons in it (a profile's tools). */
export const MENU_ITEMS = '[role="menuitem"], button';

/** Makes `ref` a menu layer: the focus starts on its first (or last) item, the arrows, Home,
 *  End and typed names move it, Escape and Tab close it. */
function useMenu(ref: React.RefObject<HTMLElement | null>, onClose: () => void, from: OpenFrom) {
  useLayer(ref, onClose, {
    modal: false,
    initialFocus: () => {
      const el = ref.current;
      if (!el) return null;
      const items = itemsOf(el, MENU_ITEMS);
      return from === 'last' ? items[items.length - 1] : items[0];
    },
  });
  return useListKeys({ items: MENU_ITEMS, wrap: true });
}

function MenuItems({ entries, onClose }: { entries: readonly MenuEntry[]; onClose: () => void }) {
  return (
    <>
      {entries.map((e, i) =>
        e === 'separator' ? (
          <div key={`sep-${i}`} className="menu-sep" role="separator" />
        ) : (
          <button
            key={`${e.label}-${i}`}
            type="button"
            role="menuitem"
            className={`menu-item${e.danger ? ' danger' : ''}`}
            disabled={!!e.disabled}
            title={e.disabled || undefined}
            onClick={() => {
              // Close first, so that what the item opens (a dialog) is not closed with the menu.
              onClose();
              e.run();
            }}
          >
            <Icon name={e.icon ?? 'chevron_right'} className={e.icon ? '' : 'icon-blank'} />
            <span>{e.label}</span>
          </button>
        ),
      )}
    </>
  );
}

/** A context menu at the pointer (or, opened from the keyboard, at the element), kept 8 px
 *  inside the window. */
export function ContextMenu({ x, y, entries, onClose }: { x: number; y: number; entries: readonly MenuEntry[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y, ready: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const p = placeMenu(x, y, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    // Shown at once, so that the first item can take the focus in this same frame.
    Object.assign(el.style, { left: `${p.left}px`, top: `${p.top}px`, visibility: 'visible' });
    setPos({ ...p, ready: true });
  }, [x, y]);
  usePressOutside(ref, onClose, { resize: true });
  const onKeyDown = useMenu(ref, onClose, 'first');
  return createPortal(
    <div ref={ref} className="menu" role="menu" tabIndex={-1} onKeyDown={onKeyDown} style={{ left: pos.left, top: pos.top, visibility: pos.ready ? 'visible' : 'hidden' }}>
      <MenuItems entries={entries} onClose={onClose} />
    </div>,
    document.body,
  );
}

/** A list that opens under (or over) its button and follows it on scrolling and resizing. The
 *  focus starts on its first item, or its last with `from` "last" (opened with Up). */
export function Dropdown({ anchor, onClose, children, className, from = 'first', label }: {
  anchor: React.RefObject<HTMLElement | null>;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  from?: OpenFrom;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [style, setStyle] = useState<React.CSSProperties>({ visibility: 'hidden' });
  useLayoutEffect(() => {
    const place = () => {
      const a = anchor.current;
      const el = ref.current;
      if (!a || !el) return;
      const r = a.getBoundingClientRect();
      const p = placeDropdown(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width: el.scrollWidth, height: el.scrollHeight },
        { width: window.innerWidth, height: window.innerHeight },
      );
      const next = { left: p.left, top: p.top, minWidth: p.minWidth, maxHeight: p.maxHeight, visibility: 'visible' as const };
      Object.assign(el.style, { left: `${p.left}px`, top: `${p.top}px`, minWidth: `${p.minWidth}px`, maxHeight: `${p.maxHeight}px`, visibility: 'visible' });
      setStyle(next);
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [anchor]);
  usePressOutside(ref, onClose, { ignore: anchor });
  const onKeyDown = useMenu(ref, onClose, from);
  return createPortal(
    <div ref={ref} className={`menu dropdown${className ? ` ${className}` : ''}`} role="menu" aria-label={label} tabIndex={-1} onKeyDown={onKeyDown} style={style}>
      {children}
    </div>,
    document.body,
  );
}

/** A button with a drop-down menu of items; Down or Up opens it from the keyboard. */
export function MenuButton({ entries, children, className, title, label = title }: {
  entries: readonly MenuEntry[];
  children: ReactNode;
  className?: string;
  /** The button's tooltip, for a button whose face does not say what it opens. */
  title?: string;
  /** The menu's name for assistive technology (the title unless given). */
  label?: string;
}) {
  const picker = usePicker();
  return (
    <>
      {/* No tooltip while the menu is open: it would come up over the menu's first items. */}
      <button type="button" className={className} title={picker.open ? undefined : title} {...picker.button}>
        {children}
      </button>
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} label={label}>
          <MenuItems entries={entries} onClose={picker.close} />
        </Dropdown>
      )}
    </>
  );
}
