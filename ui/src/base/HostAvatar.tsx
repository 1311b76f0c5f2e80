import { letterAvatar } from '../lib/avatar';

/** A host's round badge: its first letter on a colour picked from its name. */
export function HostAvatar({ name, size = 36 }: { name: string; size?: number }) {
  const a = letterAvatar(name);
  return (
    <span className="avatar" style={{ background: a.color, width: size, height: size, fontSize: Math.round(size * 0.42) }}>
      {a.letter}
    </span>
  );
}
