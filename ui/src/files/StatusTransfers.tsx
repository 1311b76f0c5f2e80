import { Icon } from '../base';
import { formatSize } from '../lib/format';
import { useRunning } from './queue';

/** The status bar's note of running transfers, so progress stays in sight from any view. */
export function StatusTransfers() {
  const r = useRunning();
  if (r.count === 0) return null;
  return (
    <span className="status-item status-transfers" data-transfers={r.count}>
      <Icon name="sync_alt" />
      {`Передачи: ${r.count} · ${formatSize(r.transferred)} из ${formatSize(r.total)}`}
    </span>
  );
}
