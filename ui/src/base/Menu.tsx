import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { placeDropdown, placeMenu } from './placement';

export interface MenuItem {
  icon?: string;
  label: string;
  /** The reason the item cannot be used now, shown as its tooltip. */
  disabled?: string | false | null;
  danger?: boolean;
  run: () => void;
}

export type MenuEntry = MenuItem | 'separator';

/** Closes on a press outside `el`, on Escape and on a window resize. */
function useDismiss(ref: React.RefObject<HTMLElement | null>, onClose: () => void, ignore?: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const onDown = (ev: MouseEvent) => {
      const t = ev.target as Node;
      if (ref.current?.contains(t) || ignore?.current?.contains(t)) return;
      onClose();
    };
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape') {
        ev.stopPropagation();
        onClose();
      }
    };
    const onResize = () => onClose();
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onResize);
    };
  }, [ref, ignore, onClose]);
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

/** A context menu at the pointer, kept 8 px inside the window. */
export function ContextMenu({ x, y, entries, onClose }: { x: number; y: number; entries: readonly MenuEntry[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y, ready: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const p = placeMenu(x, y, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    setPos({ ...p, ready: true });
  }, [x, y]);
  useDismiss(ref, onClose);
  return createPortal(
    <div ref={ref} className="menu" role="menu" style={{ left: pos.left, top: pos.top, visibility: pos.ready ? 'visible' : 'hidden' }}>
      <MenuItems entries={entries} onClose={onClose} />
    </div>,
    document.body,
  );
}

/** A list that opens under (or over) its button and follows it on scrolling and resizing. */
export function Dropdown({ anchor, onClose, children, className }: {
  anchor: React.RefObject<HTMLElement | null>;
  onClose: () => void;
  children: ReactNode;
  className?: string;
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
      setStyle({ left: p.left, top: p.top, minWidth: p.minWidth, maxHeight: p.maxHeight, visibility: 'visible' });
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [anchor]);
  useEffect(() => {
    const onDown = (ev: MouseEvent) => {
      const t = ev.target as Node;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape') {
        ev.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [anchor, onClose]);
  return createPortal(
    <div ref={ref} className={`menu dropdown${className ? ` ${className}` : ''}`} role="menu" style={style}>
      {children}
    </div>,
    document.body,
  );
}

/** A button with a drop-down menu of items. */
export function MenuButton({ entries, children, className, title }: {
  entries: readonly MenuEntry[];
  children: ReactNode;
  className?: string;
  title?: string;
}) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button ref={anchor} type="button" className={className} title={title} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {children}
      </button>
      {open && (
        <Dropdown anchor={anchor} onClose={() => setOpen(false)}>
          <MenuItems entries={entries} onClose={() => setOpen(false)} />
        </Dropdown>
      )}
    </>
  );
}
