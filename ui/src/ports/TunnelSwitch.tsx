import './ports.css';

/** A switch: on while the forward runs. */
export function TunnelSwitch({ on, disabled, onToggle, title }: { on: boolean; disabled?: boolean; onToggle: () => void; title?: string }) {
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
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      <span className="switch-knob" />
    </button>
  );
}
