import type { Profile } from './types';
import { iconMetrics, profileLook } from './model';

/** The four-pointed sparkle with a small dot of cloud-provider profiles. */
function Sparkle({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d="M10 2.5c.5 4.6 2.9 7 7.5 7.5-4.6.5-7 2.9-7.5 7.5-.5-4.6-2.9-7-7.5-7.5 4.6-.5 7-2.9 7.5-7.5z" fill="#fff" />
      <circle cx="18.5" cy="18.5" r="2.3" fill="#fff" />
    </svg>
  );
}

/** A profile's icon: a rounded square with a diagonal gradient and a white glyph. */
export function ProfileIcon({ profile, size = 24 }: { profile: Pick<Profile, 'id' | 'kind' | 'title'> | null | undefined; size?: number }) {
  const look = profileLook(profile);
  const { font, radius } = iconMetrics(size);
  return (
    <span
      className="profile-glyph"
      data-kind={profile?.kind ?? 'local'}
      style={{ width: size, height: size, borderRadius: radius, background: `linear-gradient(135deg, ${look.from}, ${look.to})` }}
    >
      {look.glyph === 'sparkle' ? (
        <Sparkle size={font} />
      ) : (
        <span aria-hidden="true" className="icon icon-fill" style={{ fontSize: font, color: '#fff' }}>{look.glyph}</span>
      )}
    </span>
  );
}
