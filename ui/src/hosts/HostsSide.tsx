import { useMemo } from 'react';
import { useApp } from '../store';
import { rpc } from '../rpc';
import { Icon, useAction } from '../base';
import { ProfileIcon } from '../profiles/ProfileIcon';
import { profilesArea, useCurrentProfile } from '../profiles/area';
import { syncedText } from '../profiles/model';
import { hostsArea, useHosts } from './area';
import { GroupBadge } from './GroupRow';
import { groupCounts, groupLook, hostCount, NO_GROUP, type GroupFilter } from './model';
import type { Host } from './types';

/** The side column of the hosts section: where the hosts are kept, and the groups. */
export function HostsSide({ hosts, filter, setFilter }: { hosts: readonly Host[]; filter: GroupFilter; setFilter: (f: GroupFilter) => void }) {
  const groups = useHosts((s) => s.groups);
  const provider = useApp((s) => s.provider);
  const profile = useCurrentProfile();
  const counts = useMemo(() => groupCounts(hosts), [hosts]);
  const peers = useAction();
  const cloud = useAction();

  const askPeers = () =>
    peers.run(async () => {
      await rpc.call('server.peers');
      await hostsArea.load();
    });
  const refreshCloud = async () => {
    if (profile) await cloud.run(() => profilesArea.syncProfile(profile.id));
  };
  const chosen = (name: string | null) => filter.kind === 'group' && filter.name === name;

  return (
    <aside className="hosts-side">
      <div className="side-title">Хранилище</div>
      <div className="store-card">
        <ProfileIcon profile={profile} size={32} />
        <div className="grow">
          <div className="row-title ellipsis">{profile?.title || provider?.label || 'Локальный компьютер'}</div>
          <div className="muted small">{hostCount(hosts.length)}</div>
        </div>
      </div>
      <button type="button" className="side-action" disabled={peers.busy} onClick={() => void askPeers()} title="Спросить сервер Orvanel, какие ваши устройства сейчас в сети">
        <Icon name="devices" />
        <span className="grow">
          <span>Свои устройства</span>
          <span className="muted small line-block">{peers.busy ? 'Ищем…' : 'Спросить сервер Orvanel, какие ваши устройства сейчас в сети'}</span>
        </span>
      </button>
      {peers.error && <div className="alert small">{peers.error}</div>}
      {profile?.kind === 'timeweb' && (
        <>
          <button type="button" className="side-action" disabled={cloud.busy} onClick={() => void refreshCloud()}>
            <Icon name="sync" />
            <span className="grow">
              <span>Обновить из Timeweb</span>
              <span className="muted small line-block">{cloud.busy ? 'Обновляем…' : profile.syncedAt ? `Обновлено ${syncedText(profile.syncedAt)}` : ''}</span>
            </span>
          </button>
          {cloud.error && <div className="alert small">{cloud.error}</div>}
        </>
      )}

      <div className="side-title">Группы</div>
      <nav className="side-nav">
        <button type="button" className={`side-item${filter.kind === 'all' ? ' on' : ''}`} onClick={() => setFilter({ kind: 'all' })}>
          <Icon name="apps" />
          <span className="grow">Все</span>
          <span className="count">{hosts.length}</span>
        </button>
        {counts.map((c) => (
          <button
            key={c.name ?? ''}
            type="button"
            className={`side-item${chosen(c.name) ? ' on' : ''}`}
            onClick={() => setFilter(chosen(c.name) ? { kind: 'all' } : { kind: 'group', name: c.name })}
          >
            <GroupBadge look={groupLook(c.name, groups)} size={20} />
            <span className="grow ellipsis">{c.name ?? NO_GROUP}</span>
            <span className="count">{c.count}</span>
          </button>
        ))}
      </nav>
    </aside>
  );
}
