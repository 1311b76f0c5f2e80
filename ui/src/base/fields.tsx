import { useState, type ReactNode } from 'react';
import { Icon } from './Icon';
import { radioTabIndex, useRadioKeys } from './focus';
import { busyControl } from './busy';

export interface SegOption<T extends string> {
  value: T;
  label: string;
  icon?: string;
  /** Why the option cannot be chosen now, shown as its tooltip. */
  disabled?: string | null;
}

/** A row of mutually exclusive buttons: one Tab stop, the arrows choose. With `iconOnly` the
 *  labels are the options' accessible names and tooltips, and only their icons show. */
export function Segmented<T extends string>({ value, options, onChange, label, iconOnly = false, busy = false }: {
  value: T;
  options: readonly SegOption<T>[];
  onChange: (v: T) => void;
  label?: string;
  iconOnly?: boolean;
  /** The choice is being applied: the options wait, and the chosen one keeps the focus. */
  busy?: boolean;
}) {
  const onKeyDown = useRadioKeys();
  const anyChecked = options.some((o) => o.value === value);
  return (
    <div className="seg" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          aria-label={iconOnly ? o.label : undefined}
          tabIndex={radioTabIndex(o.value === value, i === 0, anyChecked)}
          className={`seg-item${o.value === value ? ' on' : ''}`}
          {...busyControl(busy, !!o.disabled)}
          title={o.disabled || (iconOnly ? o.label : undefined)}
          onClick={() => onChange(o.value)}
        >
          {o.icon && <Icon name={o.icon} />}
          {!iconOnly && o.label}
        </button>
      ))}
    </div>
  );
}

/** A labelled field with an optional hint or error under it. The hint stays outside the label,
 *  so the field's accessible name is the label alone. With `group` the caption is plain text,
 *  not a <label>: for a control that carries its own name (a row of radio buttons, a picker's
 *  button), which a label around it would lend its caption to its first button and press on a
 *  click on the caption. */
export function Field({ label, hint, error, children, className, group = false }: {
  label: string;
  hint?: ReactNode;
  error?: string | null;
  children: ReactNode;
  className?: string;
  group?: boolean;
}) {
  const note = error ? <span className="field-error">{error}</span> : hint ? <span className="field-hint">{hint}</span> : null;
  const classes = `field${className ? ` ${className}` : ''}`;
  if (group) {
    return (
      <div className={classes}>
        <span className="field-label">{label}</span>
        {children}
        {note}
      </div>
    );
  }
  return (
    <div className={classes}>
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      {note}
    </div>
  );
}

/** A password input that can show what was typed; the button sits inside the field's right end. */
export function SecretInput({ value, onChange, placeholder, label, autoComplete = 'new-password', autoFocus, onEnter }: {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  label: string;
  autoComplete?: string;
  autoFocus?: boolean;
  /** Enter in the field (a dialog's main action). */
  onEnter?: () => void;
}) {
  const [shown, setShown] = useState(false);
  return (
    <span className="secret-input">
      <input
        className="input"
        type={shown ? 'text' : 'password'}
        value={value}
        placeholder={placeholder}
        aria-label={label}
        autoComplete={autoComplete}
        spellCheck={false}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && onEnter) {
            e.preventDefault();
            onEnter();
          }
        }}
      />
      <button type="button" className="secret-eye" title={shown ? 'Скрыть пароль' : 'Показать пароль'} aria-label={shown ? 'Скрыть пароль' : 'Показать пароль'} onClick={() => setShown((s) => !s)}>
        <Icon name={shown ? 'visibility_off' : 'visibility'} />
      </button>
    </span>
  );
}
