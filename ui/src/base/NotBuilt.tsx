import { Icon } from './Icon';

/** The one calm state of a part of the program that is not built yet: its name and "ещё не
 *  реализовано". A view shows it in place of what its area will bring, and drops it when the
 *  area lands. `compact` is the one-line form for a side column. */
export function NotBuilt({ what, icon = 'construction', compact = false }: {
  what: string;
  icon?: string;
  compact?: boolean;
}) {
  if (compact) {
    return (
      <div className="not-built compact" role="status" data-not-built={what} title={`${what} — ещё не реализовано`}>
        <Icon name={icon} />
        <span className="grow">
          <span className="line-block">{what}</span>
          <span className="muted small line-block">ещё не реализовано</span>
        </span>
      </div>
    );
  }
  return (
    <div className="not-built" role="status" data-not-built={what}>
      <span className="not-built-icon">
        <Icon name={icon} size={26} />
      </span>
      <div className="empty-title">{what}</div>
      <div className="muted">ещё не реализовано</div>
    </div>
  );
}
