import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { useLayer } from './layers';

/**
 * A dialog on an overlay; Escape or a press on the overlay itself closes it. It is a modal
 * layer (layers.ts): the focus starts on its first field (or what `autoFocus` picked), Tab stays
 * inside it, and closing gives the focus back to where it came from. `error` (the failure of
 * its action) stands by the buttons, outside the scrolling body, so it is seen where the button
 * was pressed.
 */
export function Dialog({ title, subtitle, onClose, children, footer, width, error }: {
  title: string;
  subtitle?: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
  error?: string | null;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useLayer(ref, onClose, { modal: true });
  return createPortal(
    <div
      className="overlay"
      onMouseDown={(ev) => {
        if (ev.target === ev.currentTarget) onClose();
      }}
    >
      <div ref={ref} className="dialog" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} style={width ? { width } : undefined}>
        <div className="dialog-head">
          <div className="dialog-title">{title}</div>
          {subtitle && <div className="dialog-sub">{subtitle}</div>}
        </div>
        <div className="dialog-body">{children}</div>
        {error && (
          <div className="alert dialog-error" role="alert">
            <Icon name="error" /> {error}
          </div>
        )}
        {footer && <div className="dialog-foot">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

/** Asks for one text; confirming gives the trimmed text, enabled only when it is not empty. */
export function PromptDialog({ title, label, initial = '', confirm = 'Сохранить', placeholder, onDone }: {
  title: string;
  label?: string;
  initial?: string;
  confirm?: string;
  placeholder?: string;
  onDone: (value: string | null) => void;
}) {
  const [value, setValue] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const trimmed = value.trim();
  const submit = () => {
    if (trimmed) onDone(trimmed);
  };
  return (
    <Dialog
      title={title}
      onClose={() => onDone(null)}
      width={420}
      footer={
        <>
          <button type="button" className="btn" onClick={() => onDone(null)}>Отмена</button>
          <button type="button" className="btn primary" disabled={!trimmed} onClick={submit}>{confirm}</button>
        </>
      }
    >
      <label className="field">
        {label && <span className="field-label">{label}</span>}
        <input
          ref={input}
          className="input"
          value={value}
          placeholder={placeholder}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
          }}
        />
      </label>
    </Dialog>
  );
}
