import { useApp } from '../store';
import { Icon, useAction } from '../base';
import { ProfileIcon } from '../profiles/ProfileIcon';
import { profilesArea, useCurrentProfile } from '../profiles/area';
import { syncedText } from '../profiles/model';
import { hostCount } from '../hosts/model';
import { findDevices } from '../sync/peers';
import { cloudProvider } from '../lib/cloud';

const DEVICES_HINT = 'Спросить сервер Orvanel, какие ваши устройства сейчас в сети';

/** The top of the hosts section's side column: where the hosts are kept (the profile), the
 *  search for the person's own devices, and a cloud profile's refresh. */
export function HostsStore({ count }: { count: number }) {
  const provider = useApp((s) => s.provider);
  const profile = useCurrentProfile();
  // The cloud provider whose account feeds the current profile, if one does.
  const fedBy = cloudProvider(profile?.kind);
  const cloud = useAction();
  const devices = useAction();
  const refreshCloud = async () => {
    if (profile) await cloud.run(() => profilesArea.syncProfile(profile.id));
  };
  const storeTitle = profile?.title || provider?.label || 'Локальный компьютер';

  return (
    <>
      <div className="side-title">Хранилище</div>
      <div className="store-card" title={storeTitle}>
        <ProfileIcon profile={profile} size={32} />
        <div className="grow side-label">
          <div className="row-title store-title">{storeTitle}</div>
          <div className="muted small">{hostCount(count)}</div>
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
      {profile && fedBy && (
        <>
          <button type="button" className="side-action" disabled={cloud.busy} onClick={() => void refreshCloud()} title={fedBy.refresh}>
            <Icon name="sync" />
            <span className="grow side-label">
              <span>{fedBy.refresh}</span>
              <span className="muted small line-block">{cloud.busy ? 'Обновляем…' : profile.syncedAt ? `Обновлено ${syncedText(profile.syncedAt)}` : ''}</span>
            </span>
          </button>
          {cloud.error && <div className="alert small">{cloud.error}</div>}
        </>
      )}
    </>
  );
}
