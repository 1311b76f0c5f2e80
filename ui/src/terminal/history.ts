// The history view of the side panel: the user's own history grouped by day and host, and the
// shell history read from the host behind the terminal.

/** One command from `history.list`. */
export interface HistoryEntry {
  id: number;
  hostId: string;
  command: string;
  /** UTC time stamp, "2025-03-14T09:05:07Z". */
  at: string;
}

/** One command from `history.remote`. */
export interface RemoteHistoryEntry {
  command: string;
  /** Seconds since 1970 when the history file records a time. */
  at?: number;
  source: string;
}

export interface HistoryItem {
  key: string;
  command: string;
  /** Hours and minutes, or blank. */
  time: string;
}

export interface HistoryGroup {
  key: string;
  title: string;
  items: HistoryItem[];
}

const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];

export const LOCAL_HOST_TITLE = 'Этот компьютер';
export const GONE_HOST_TITLE = 'удалённый хост';

function localDayNumber(d: Date): number {
  return Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);
}

/** "Сегодня", "Вчера", or the day and month, by the calendar days of this machine. */
export function dayTitle(at: Date, now: Date): string {
  const diff = localDayNumber(now) - localDayNumber(at);
  if (diff === 0) return 'Сегодня';
  if (diff === 1) return 'Вчера';
  return `${at.getDate()} ${MONTHS[at.getMonth()]}`;
}

export function clockTime(at: Date): string {
  if (Number.isNaN(at.getTime())) return '';
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

export function hostTitle(hostId: string, hosts: readonly { id: string; name: string }[]): string {
  if (hostId === 'local') return LOCAL_HOST_TITLE;
  return hosts.find((h) => h.id === hostId)?.name ?? GONE_HOST_TITLE;
}

/** Runs of consecutive entries (newest first) with the same UTC date and host. */
export function groupHistory(entries: readonly HistoryEntry[], hosts: readonly { id: string; name: string }[], now: Date): HistoryGroup[] {
  const groups: HistoryGroup[] = [];
  let last: { day: string; host: string } | null = null;
  for (const e of entries) {
    const day = e.at.slice(0, 10);
    const at = new Date(e.at);
    if (!last || last.day !== day || last.host !== e.hostId) {
      last = { day, host: e.hostId };
      const when = Number.isNaN(at.getTime()) ? day : dayTitle(at, now);
      groups.push({ key: `${groups.length}:${day}:${e.hostId}`, title: `${when} · ${hostTitle(e.hostId, hosts)}`, items: [] });
    }
    (groups[groups.length - 1] as HistoryGroup).items.push({ key: `h${e.id}`, command: e.command, time: clockTime(at) });
  }
  return groups;
}

/** The host's own shell history as one group, filtered by the search text. */
export function remoteGroup(entries: readonly RemoteHistoryEntry[], query: string): HistoryGroup | null {
  const q = query.trim().toLowerCase();
  const shown = q ? entries.filter((e) => e.command.toLowerCase().includes(q)) : entries;
  const first = shown[0];
  if (!first) return null;
  const file = first.source.split('/').filter((p) => p !== '').pop() ?? first.source;
  return {
    key: 'remote',
    title: `Оболочка хоста · ${file}`,
    items: shown.map((e, i) => ({
      key: `r${i}`,
      command: e.command,
      time: typeof e.at === 'number' ? clockTime(new Date(e.at * 1000)) : '',
    })),
  };
}
