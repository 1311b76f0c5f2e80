import { useMemo } from 'react';
import { Icon, useListKeys } from '../base';
import { useHosts } from './area';
import { GroupBadge } from './GroupRow';
import { groupCounts, groupLook, NO_GROUP, type GroupFilter } from './model';
import { HOSTS_SLOTS } from './slots';
import type { Host } from '../rpc/records';

/** The side column of the hosts section: where the hosts are kept (the frame's part, as it
 *  shows the profile and the devices of the sync), and the groups. */
export function HostsSide({ hosts, filter, setFilter }: { hosts: readonly Host[]; filter: GroupFilter; setFilter: (f: GroupFilter) => void }) {
  const groups = useHosts((s) => s.groups);
  const counts = useMemo(() => groupCounts(hosts), [hosts]);
  const navKeys = useListKeys();
  const chosen = (name: string | null) => filter.kind === 'group' && filter.name === name;
  const Store = HOSTS_SLOTS.store;

  return (
    <aside className="hosts-side hosts-groups" data-region="side" aria-label="Хранилище и группы">
      {Store && <Store count={hosts.length} />}

      <div className="side-title">Группы</div>
      <nav className="side-nav" aria-label="Группы" onKeyDown={navKeys}>
        <button type="button" className={`side-item${filter.kind === 'all' ? ' on' : ''}`} aria-pressed={filter.kind === 'all'} title="Все" data-label="Все" onClick={() => setFilter({ kind: 'all' })}>
          <Icon name="apps" />
          <span className="grow side-label">Все</span>
          <span className="count">{hosts.length}</span>
        </button>
        {counts.map((c) => (
          <button
            key={c.name ?? ''}
            type="button"
            className={`side-item${chosen(c.name) ? ' on' : ''}`}
            aria-pressed={chosen(c.name)}
            title={c.name ?? NO_GROUP}
            data-label={c.name ?? NO_GROUP}
            onClick={() => setFilter(chosen(c.name) ? { kind: 'all' } : { kind: 'group', name: c.name })}
          >
            <GroupBadge look={groupLook(c.name, groups)} size={20} />
            <span className="grow ellipsis side-label">{c.name ?? NO_GROUP}</span>
            <span className="count">{c.count}</span>
          </button>
        ))}
      </nav>
    </aside>
  );
}
