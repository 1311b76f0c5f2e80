import { app, useApp } from '../store';
import { Icon } from '../base';

// The left end of the tabs bar: the current profile. The profile switcher with its menu replaces
// this in views.tsx; until then a click leads to the hosts section.
export function ProfileChip() {
  const profileId = useApp((s) => s.profileId);
  const profiles = useApp((s) => s.profiles);
  const current = profiles.find((p) => p.id === profileId);
  const local = !current || current.kind === 'local';
  return (
    <button type="button" className="profile-chip" onClick={() => app.show('hosts')} title={current?.title ?? 'Локальный компьютер'}>
      <span className={`profile-icon${local ? ' local' : ''}`}>
        <Icon name={local ? 'computer' : current?.kind === 'server' ? 'cloud' : 'auto_awesome'} fill />
      </span>
      <span className="profile-title">{current?.title ?? 'Локальный компьютер'}</span>
    </button>
  );
}
