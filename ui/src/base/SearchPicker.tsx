import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { placeDropdown } from './placement';
import { useLayer } from './layers';
import { pickerKey } from './picker';
import { filterEntries, moveMark, type PickEntry } from './searchPick';

/**
 * A button showing the current choice that opens a searchable list: the search field takes the
 * focus, typing filters (title, note, tail, keywords), Up and Down move around the ends, Enter
 * picks, Escape closes (the layer's). An optional free entry computed from the typed text comes
 * first. Entries of a group follow its caption; "Ничего не нашлось" when none is left.
 */
export function SearchPicker<V>({ entries, current, currentKey, onPick, label, placeholder, free, render, disabled, className }: {
  entries: readonly PickEntry<V>[];
  /** What the button shows. */
  current: ReactNode;
  /** The key of the entry chosen now: the list opens marked on it, so Enter keeps it. */
  currentKey?: string;
  onPick: (entry: PickEntry<V>) => void;
  /** The accessible name of the button and the list. */
  label: string;
  placeholder?: string;
  free?: (text: string) => PickEntry<V> | null;
  render?: (entry: PickEntry<V>) => ReactNode;
  disabled?: boolean;
  className?: string;
}) {
  const [open, setOpen] = useState<false | 'first' | 'last'>(false);
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button
        ref={anchor}
        type="button"
        className={`btn picker-btn${className ? ` ${className}` : ''}`}
        aria-haspopup="listbox"
        aria-expanded={open !== false}
        aria-label={label}
        disabled={disabled}
        onClick={() => setOpen((o) => (o ? false : 'first'))}
        onKeyDown={(ev) => {
          if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
          if (pickerKey(ev.key, open !== false, -1, 0)?.kind !== 'open') return;
          ev.preventDefault();
          setOpen(ev.key === 'ArrowUp' ? 'last' : 'first');
        }}
      >
        <span className="grow picker-current">{current}</span>
        <Icon name="expand_more" />
      </button>
      {open && (
        <PickerList
          anchor={anchor}
          entries={entries}
          currentKey={currentKey}
          from={open}
          free={free}
          label={label}
          placeholder={placeholder}
          render={render}
          onClose={() => setOpen(false)}
          onPick={(e) => {
            setOpen(false);
            onPick(e);
          }}
        />
      )}
    </>
  );
}

function PickerList<V>({ anchor, entries, currentKey, from, free, label, placeholder, render, onClose, onPick }: {
  anchor: React.RefObject<HTMLButtonElement | null>;
  entries: readonly PickEntry<V>[];
  currentKey?: string;
  from: 'first' | 'last';
  free?: (text: string) => PickEntry<V> | null;
  label: string;
  placeholder?: string;
  render?: (entry: PickEntry<V>) => ReactNode;
  onClose: () => void;
  onPick: (entry: PickEntry<V>) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const [query, setQuery] = useState('');
  // Opened on the current choice (Enter keeps it), else on the end the key came from.
  const [mark, setMark] = useState(() => {
    const at = entries.findIndex((e) => e.key === currentKey);
    if (at >= 0) return at;
    return from === 'last' ? entries.length - 1 : -1;
  });
  const shown = filterEntries(entries, query, free);

  // Placed (and so visible) before the layer focuses the search field: a hidden field cannot
  // take the focus, which stayed on the button.
  useLayoutEffect(() => {
    const place = () => {
      const a = anchor.current;
      const el = ref.current;
      if (!a || !el) return;
      const r = a.getBoundingClientRect();
      const p = placeDropdown({ left: r.left, top: r.top, width: r.width, height: r.height }, { width: el.scrollWidth, height: 360 }, { width: window.innerWidth, height: window.innerHeight });
      Object.assign(el.style, { left: `${p.left}px`, top: `${p.top}px`, minWidth: `${p.minWidth}px`, maxHeight: `${p.maxHeight}px`, visibility: 'visible' });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchor]);
  useLayer(ref, onClose, { modal: false, initialFocus: () => input.current });

  useEffect(() => {
    const onDown = (ev: MouseEvent) => {
      const t = ev.target as Node;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [anchor, onClose]);

  useEffect(() => {
    ref.current?.querySelector(`[data-index="${mark}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [mark]);

  let lastGroup: string | undefined;
  return createPortal(
    <div ref={ref} className="menu dropdown search-picker" role="dialog" aria-label={label} style={{ visibility: 'hidden' }}>
      <label className="search picker-search">
        <Icon name="search" />
        <input
          ref={input}
          className="search-input"
          value={query}
          placeholder={placeholder ?? 'Поиск'}
          aria-label="Поиск"
          aria-controls={listId}
          aria-activedescendant={mark >= 0 && mark < shown.length ? `${listId}-${mark}` : undefined}
          onChange={(e) => {
            setQuery(e.target.value);
            setMark(-1);
          }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              setMark((m) => moveMark(m, shown.length, e.key as 'ArrowUp' | 'ArrowDown'));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              const pick = shown[mark < 0 ? 0 : mark];
              if (pick) onPick(pick);
            }
          }}
        />
      </label>
      <div className="picker-list" role="listbox" id={listId} aria-label={label}>
        {shown.length === 0 && <div className="picker-empty muted">Ничего не нашлось</div>}
        {shown.map((e, i) => {
          const caption = e.group !== undefined && e.group !== lastGroup ? e.group : null;
          lastGroup = e.group;
          return (
            <div key={e.key}>
              {caption !== null && <div className="menu-head">{caption}</div>}
              <div
                role="option"
                id={`${listId}-${i}`}
                aria-selected={i === mark}
                data-index={i}
                className={`picker-item${i === mark ? ' marked' : ''}`}
                onMouseEnter={() => setMark(i)}
                onMouseDown={(ev) => ev.preventDefault()}
                onClick={() => onPick(e)}
              >
                {render ? render(e) : (
                  <>
                    <span className="grow">
                      <span className="picker-title">{e.title}</span>
                      {e.note && <span className="picker-note">{e.note}</span>}
                    </span>
                    {e.tail && <span className="picker-tail mono">{e.tail}</span>}
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>,
    document.body,
  );
}
