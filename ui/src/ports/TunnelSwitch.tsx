import './ports.css';

/** A switch: on while the forward runs. Busy (`aria-disabled`), it keeps the focus and waits. */
export function TunnelSwitch({ on, disabled, onToggle, title, 'aria-disabled': busy }: {
  on: boolean;
  disabled?: boolean;
  'aria-disabled'?: true;
  onToggle: () => void;
  title?: string;
}) {
  const label = on ? 'Закрыть туннель' : 'Поднять туннель';
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={title ?? label}
      className={`switch${on ? ' on' : ''}`}
      disabled={disabled}
      aria-disabled={busy}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      <span className="switch-knob" />
    </button>
  );
}
