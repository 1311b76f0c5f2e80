import type { Profile } from './types';
import { pickByHash } from '../lib/avatar';
import { plural } from '../lib/format';
import { cloudProvider, type CloudProvider } from '../lib/cloud';

export interface ProfileLook {
  from: string;
  to: string;
  /** A glyph of the rounded icon font, or "sparkle" for the mark a cloud provider may pick. */
  glyph: string;
}

const SERVER_GRADIENTS: readonly [string, string][] = [
  ['#f6725a', '#c0392b'], ['#f5a623', '#d46b08'], ['#59c17a', '#2f8f52'], ['#3bb6c4', '#0e7c8c'],
  ['#5b8def', '#1d4ed8'], ['#8b7bf0', '#5b21b6'], ['#e06ec2', '#a01d7f'], ['#6b7a94', '#3c4c5e'],
];

export const LOCAL_LOOK: ProfileLook = { from: '#4a4f57', to: '#22252b', glyph: 'computer' };

/** The icon of a profile: a diagonal gradient with a white glyph; none known is the local look. */
export function profileLook(p: Pick<Profile, 'id' | 'kind' | 'title'> | null | undefined): ProfileLook {
  if (!p || p.kind === 'local') return LOCAL_LOOK;
  const cloud = cloudProvider(p.kind);
  if (cloud) return { ...cloud.look };
  const [from, to] = pickByHash(p.title || p.id, SERVER_GRADIENTS);
  return { from, to, glyph: 'cloud' };
}

/** Glyph size and corner radius of an icon of the given size. */
export function iconMetrics(size = 24): { font: number; radius: number } {
  return { font: Math.round(size * 0.62), radius: Math.round(size * 0.28) };
}

export function hostsText(n: number): string {
  return n === 0 ? 'пусто' : `${n} ${plural(n, 'хост', 'хоста', 'хостов')}`;
}

/** Day, short month, the year only when it is not the current one, hours and minutes; the raw
 *  text when it is not a time. */
export function syncedText(text: string, now: Date = new Date(), timeZone?: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  const tz = timeZone ? { timeZone } : {};
  const year = (x: Date) => new Intl.DateTimeFormat('en', { year: 'numeric', ...tz }).format(x);
  const sameYear = year(d) === year(now);
  return new Intl.DateTimeFormat('ru-RU', {
    day: 'numeric', month: 'short', ...(sameYear ? {} : { year: 'numeric' }), hour: '2-digit', minute: '2-digit', ...tz,
  }).format(d);
}

/** The second line of a profile in the switcher's menu. */
export function profileLine(p: Profile, now?: Date, timeZone?: string): string {
  const count = hostsText(p.hosts);
  return p.kind !== 'local' && p.syncedAt ? `${count} · ${syncedText(p.syncedAt, now, timeZone)}` : count;
}

/** What a cloud token's probe found, as the new-profile dialog says it. */
export function probeSentence(provider: Pick<CloudProvider, 'probeNote'>, p: { servers: number; ready: number; projects: number }): string {
  let out = `Нашлось серверов: ${p.servers}, проектов: ${p.projects}.`;
  if (p.ready < p.servers) out += ` Без публичного IPv4 — ${p.servers - p.ready}: подключаться к ним не из чего, они пропущены.`;
  return `${out} ${provider.probeNote}`;
}
