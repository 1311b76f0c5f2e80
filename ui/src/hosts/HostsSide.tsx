import { useMemo } from 'react';
import { useApp } from '../store';
import { Icon, useAction, useListKeys } from '../base';
import { ProfileIcon } from '../profiles/ProfileIcon';
import { profilesArea, useCurrentProfile } from '../profiles/area';
import { syncedText } from '../profiles/model';
import { useHosts } from './area';
import { GroupBadge } from './GroupRow';
import { groupCounts, groupLook, hostCount, NO_GROUP, type GroupFilter } from './model';
import type { Host } from '../rpc/records';
import { findDevices } from '../sync/peers';

const DEVICES_HINT = 'Спросить сервер Orvanel, какие ваши устройства сейчас в сети';

/** The side column of the hosts section: where the hosts are kept, and the groups. */
export function HostsSide({ hosts, filter, setFilter }: { hosts: readonly Host[]; filter: GroupFilter; setFilter: (f: GroupFilter) => void }) {
  const groups = useHosts((s) => s.groups);
  const provider = useApp((s) => s.provider);
  const profile = useCurrentProfile();
  const counts = useMemo(() => groupCounts(hosts), [hosts]);
  const cloud = useAction();
  const devices = useAction();
  const navKeys = useListKeys();
  const refreshCloud = async () => {
    if (profile) await cloud.run(() => profilesArea.syncProfile(profile.id));
  };
  const chosen = (name: string | null) => filter.kind === 'group' && filter.name === name;
  const storeTitle = profile?.title || provider?.label || 'Локальный компьютер';

  return (
    <aside className="hosts-side hosts-groups" data-region="side" aria-label="Хранилище и группы">
      <div className="side-title">Хранилище</div>
      <div className="store-card" title={storeTitle}>
        <ProfileIcon profile={profile} size={32} />
        <div className="grow side-label">
          <div className="row-title store-title">{storeTitle}</div>
          <div className="muted small">{hostCount(hosts.length)}</div>
        </div>
      </div>
      <button type="button" className="side-action" data-action="devices" disabled={devices.busy} onClick={() => void devices.run(findDevices)} title={DEVICES_HINT}>
        <Icon name="devices" />
        <span className="grow side-label">
          <span>Свои устройства</span>
          <span className="muted small line-block">{devices.busy ? 'Ищем…' : DEVICES_HINT}</span>
        </span>
      </button>
      {devices.error && <div className="alert small" role="alert">{devices.error}</div>}
      {profile?.kind === 'timeweb' && (
        <>
          <button type="button" className="side-action" disabled={cloud.busy} onClick={() => void refreshCloud()} title="Обновить из Timeweb">
            <Icon name="sync" />
            <span className="grow side-label">
              <span>Обновить из Timeweb</span>
              <span className="muted small line-block">{cloud.busy ? 'Обновляем…' : profile.syncedAt ? `Обновлено ${syncedText(profile.syncedAt)}` : ''}</span>
            </span>
          </button>
          {cloud.error && <div className="alert small">{cloud.error}</div>}
        </>
      )}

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
