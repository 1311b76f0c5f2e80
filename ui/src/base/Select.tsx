import { Dropdown } from './Menu';
import { Icon } from './Icon';
import { usePicker } from './focus';

export interface SelectOption<V extends string> {
  value: V;
  label: string;
}

/**
 * A choice of a few fixed values, drawn by the theme with its list: the system's own select
 * keeps a light list in a dark theme in the desktop window. The button opens its list with a
 * click, Down or Up; the list is a menu (arrows around the ends, typed names, Enter, Escape).
 */
export function Select<V extends string>({ value, options, onChange, label, disabled, className }: {
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  /** The accessible name of the button and the list. */
  label: string;
  disabled?: boolean;
  className?: string;
}) {
  const picker = usePicker();
  const current = options.find((o) => o.value === value);
  return (
    <>
      <button type="button" className={`input select-btn${className ? ` ${className}` : ''}`} {...picker.button} aria-label={label} disabled={disabled} title={current?.label}>
        <span className="select-current">{current?.label ?? ''}</span>
        <Icon name="expand_more" />
      </button>
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} label={label}>
          {options.map((o) => (
            <button
              key={o.value}
              type="button"
              role="menuitemradio"
              aria-checked={o.value === value}
              className="menu-item"
              onClick={() => {
                picker.close();
                if (o.value !== value) onChange(o.value);
              }}
            >
              <span className="grow">{o.label}</span>
              {o.value === value && <Icon name="check" />}
            </button>
          ))}
        </Dropdown>
      )}
    </>
  );
}
