import { useApp } from '../store';
import { busyControl, focusSoon, Icon, useAction } from '../base';
import { hostList } from '../store/hosts';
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
  // A device found for the first time is a new row of the list: the keys go on there.
  const findHere = () =>
    devices.run(async () => {
      const before = new Set(hostList().store.get().hosts.map((h) => h.id));
      await findDevices();
      const made = hostList().store.get().hosts.find((h) => h.origin === 'peer' && !before.has(h.id));
      if (made) focusSoon(() => document.querySelector<HTMLElement>(`.host-card[data-id="${CSS.escape(made.id)}"]`));
    });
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
      <button type="button" className="side-action" data-action="devices" {...busyControl(devices.busy)} onClick={() => void findHere()} title={DEVICES_HINT}>
        <Icon name="devices" />
        <span className="grow side-label">
          <span>Свои устройства</span>
          <span className="muted small line-block">{devices.busy ? 'Ищем…' : DEVICES_HINT}</span>
        </span>
      </button>
      {devices.error && <div className="alert small" role="alert">{devices.error}</div>}
      {profile && fedBy && (
        <>
          <button type="button" className="side-action" {...busyControl(cloud.busy)} onClick={() => void refreshCloud()} title={fedBy.refresh}>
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
