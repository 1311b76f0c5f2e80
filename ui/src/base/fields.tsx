import { useState, type ReactNode } from 'react';
import { Icon } from './Icon';

export interface SegOption<T extends string> {
  value: T;
  label: string;
  icon?: string;
  /** Why the option cannot be chosen now, shown as its tooltip. */
  disabled?: string | null;
}

/** A row of mutually exclusive buttons. */
export function Segmented<T extends string>({ value, options, onChange, label }: {
  value: T;
  options: readonly SegOption<T>[];
  onChange: (v: T) => void;
  label?: string;
}) {
  return (
    <div className="seg" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={`seg-item${o.value === value ? ' on' : ''}`}
          disabled={!!o.disabled}
          title={o.disabled || undefined}
          onClick={() => onChange(o.value)}
        >
          {o.icon && <Icon name={o.icon} />}
          {o.label}
        </button>
      ))}
    </div>
  );
}

/** A labelled field with an optional hint or error under it. The hint stays outside the label,
 *  so the field's accessible name is the label alone. */
export function Field({ label, hint, error, children, className }: {
  label: string;
  hint?: ReactNode;
  error?: string | null;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={`field${className ? ` ${className}` : ''}`}>
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      {error ? <span className="field-error">{error}</span> : hint ? <span className="field-hint">{hint}</span> : null}
    </div>
  );
}

/** A password input that can show what was typed. */
export function SecretInput({ value, onChange, placeholder, label, autoComplete = 'new-password' }: {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  label: string;
  autoComplete?: string;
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
        onChange={(e) => onChange(e.target.value)}
      />
      <button type="button" className="secret-eye" title={shown ? 'Скрыть' : 'Показать'} aria-label={shown ? 'Скрыть' : 'Показать'} onClick={() => setShown((s) => !s)}>
        <Icon name={shown ? 'visibility_off' : 'visibility'} />
      </button>
    </span>
  );
}
