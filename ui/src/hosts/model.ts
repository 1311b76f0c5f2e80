import type { Host, HostGroup } from '../rpc/records';
import { GROUP_COLORS, pickByHash } from '../lib/avatar';
import { cloudProvider } from '../lib/cloud';
import { byRussian, plural } from '../lib/format';
import { addressLine, NO_GROUP } from '../lib/hosts';

// ---- groups ----------------------------------------------------------------------------------

export { NO_GROUP } from '../lib/hosts';

export const PRESET_GROUPS: readonly HostGroup[] = [
  { name: 'Продакшн', icon: 'rocket_launch', color: '#cf1322' },
  { name: 'Стейджинг', icon: 'science', color: '#d46b08' },
  { name: 'Разработка', icon: 'code', color: '#0958d9' },
  { name: 'Тестовые', icon: 'lab_profile', color: '#08979c' },
  { name: 'Личные', icon: 'home', color: '#531dab' },
];

export const GROUP_ICONS: readonly string[] = [
  'folder', 'rocket_launch', 'science', 'code', 'lab_profile', 'home', 'dns', 'cloud',
  'database', 'shield', 'bolt', 'build', 'monitoring', 'network_intelligence', 'group', 'star',
];

export { GROUP_COLORS };

/** The names of the group icons, as the icon-and-colour dialog reads them out. */
export const GROUP_ICON_NAMES: Readonly<Record<string, string>> = {
  folder: 'Папка',
  rocket_launch: 'Ракета',
  science: 'Колба',
  code: 'Код',
  lab_profile: 'Пробирки',
  home: 'Дом',
  dns: 'Сервер',
  cloud: 'Облако',
  database: 'База данных',
  shield: 'Щит',
  bolt: 'Молния',
  build: 'Гаечный ключ',
  monitoring: 'График',
  network_intelligence: 'Сеть',
  group: 'Люди',
  star: 'Звезда',
};

/** The names of the group colours, by their value. */
export const GROUP_COLOR_NAMES: Readonly<Record<string, string>> = {
  '#cf1322': 'Красный',
  '#d4380d': 'Кирпичный',
  '#d46b08': 'Оранжевый',
  '#389e0d': 'Зелёный',
  '#08979c': 'Бирюзовый',
  '#0958d9': 'Синий',
  '#1d39c4': 'Индиго',
  '#531dab': 'Фиолетовый',
  '#c41d7f': 'Малиновый',
  '#5a6b84': 'Серый',
};

export interface GroupLook {
  name: string;
  icon: string;
  /** A colour, or null for the neutral ink of "no group". */
  color: string | null;
}

/** The look of a group name: its stored look, else the preset of that name, else a folder on the
 *  colour its name hashes to. No name is the "no group" look. */
export function groupLook(name: string | null | undefined, stored: readonly HostGroup[]): GroupLook {
  if (!name) return { name: NO_GROUP, icon: 'folder_off', color: null };
  const own = stored.find((g) => g.name === name) ?? PRESET_GROUPS.find((g) => g.name === name);
  if (own) return { name, icon: own.icon || 'folder', color: own.color || pickByHash(name, GROUP_COLORS) };
  return { name, icon: 'folder', color: pickByHash(name, GROUP_COLORS) };
}

export { byRussian } from '../lib/format';

/** Group names in use with their host counts, sorted; hosts without group count under none. */
export function groupCounts(hosts: readonly Host[]): { name: string | null; count: number }[] {
  const counts = new Map<string | null, number>();
  for (const h of hosts) {
    const g = h.group || null;
    counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  return [...counts.entries()]
    .map(([name, count]) => ({ name, count }))
    .sort((a, b) => byRussian(a.name ?? NO_GROUP, b.name ?? NO_GROUP));
}

// ---- how a host reads ------------------------------------------------------------------------

export { addressLine } from '../lib/hosts';

export const AUTH_LABELS = { password: 'Пароль', key: 'Ключ', agent: 'Агент SSH' } as const;
export const AUTH_ICONS = { password: 'password', key: 'key', agent: 'account_circle' } as const;

export const FTP_ONLY_STORED = 'Хост по FTP: Orvanel его хранит и переносит, но подключается только по SSH';

export function hostCount(n: number): string {
  return `${n} ${plural(n, 'хост', 'хоста', 'хостов')}`;
}

/** The tag a host carries when its origin no longer offers it, with the explanation. */
export function goneTag(h: Pick<Host, 'origin' | 'originGoneAt'>): { label: string; title: string } | null {
  if (!h.originGoneAt) return null;
  if (h.origin === 'peer') return { label: 'Не в сети', title: 'Устройство сейчас не в сети: сервер Orvanel его не видит' };
  const cloud = cloudProvider(h.origin);
  return cloud ? { ...cloud.gone } : null;
}

/** Only "tiles" stored gives tiles. */
export function viewModeOf(stored: string | null): 'list' | 'tiles' {
  return stored === 'tiles' ? 'tiles' : 'list';
}

const dateFormat = (timeZone?: string) =>
  new Intl.DateTimeFormat('ru-RU', { dateStyle: 'medium', timeStyle: 'short', ...(timeZone ? { timeZone } : {}) });

/** Medium date and short time in Russian, or "—" when the text is not a time. */
export function formatWhen(text: string | null | undefined, timeZone?: string): string {
  if (!text) return '—';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? '—' : dateFormat(timeZone).format(d);
}

// ---- listing ---------------------------------------------------------------------------------

/** The group filter: all hosts, one named group, or the hosts without group. */
export type GroupFilter = { kind: 'all' } | { kind: 'group'; name: string | null };

export function filterHosts(hosts: readonly Host[], filter: GroupFilter, search: string): Host[] {
  const q = search.trim().toLowerCase();
  return hosts.filter((h) => {
    if (filter.kind === 'group' && (h.group || null) !== filter.name) return false;
    if (!q) return true;
    return (
      h.name.toLowerCase().includes(q) ||
      addressLine(h).toLowerCase().includes(q) ||
      h.username.toLowerCase().includes(q) ||
      h.tags.some((t) => t.toLowerCase().includes(q))
    );
  });
}

export interface HostSection {
  group: string | null;
  hosts: Host[];
}

/** Shown hosts by group, groups and hosts sorted by name in Russian collation. */
export function sectionsOf(hosts: readonly Host[]): HostSection[] {
  const map = new Map<string | null, Host[]>();
  for (const h of hosts) {
    const g = h.group || null;
    let list = map.get(g);
    if (!list) map.set(g, (list = []));
    list.push(h);
  }
  return [...map.entries()]
    .sort(([a], [b]) => byRussian(a ?? NO_GROUP, b ?? NO_GROUP))
    .map(([group, list]) => ({ group, hosts: list.sort((x, y) => byRussian(x.name, y.name)) }));
}

// ---- selection -------------------------------------------------------------------------------

export interface Selection {
  ids: readonly string[];
  /** The last host clicked, where a Shift range starts. */
  anchor: string | null;
}

export const NO_SELECTION: Selection = { ids: [], anchor: null };

/** A click on a host in the shown order: alone it selects that host; with Ctrl or Cmd it toggles
 *  it; with Shift it selects the range from the anchor, added to the selection with Ctrl or Cmd. */
export function clickSelect(sel: Selection, id: string, order: readonly string[], mods: { toggle: boolean; range: boolean }): Selection {
  if (mods.range && sel.anchor !== null && order.includes(sel.anchor)) {
    const a = order.indexOf(sel.anchor);
    const b = order.indexOf(id);
    const range = order.slice(Math.min(a, b), Math.max(a, b) + 1);
    const ids = mods.toggle ? [...sel.ids, ...range.filter((r) => !sel.ids.includes(r))] : range;
    return { ids, anchor: sel.anchor };
  }
  if (mods.toggle) {
    const ids = sel.ids.includes(id) ? sel.ids.filter((x) => x !== id) : [...sel.ids, id];
    return { ids, anchor: id };
  }
  return { ids: [id], anchor: id };
}

// ---- the host form ---------------------------------------------------------------------------

export type Protocol = Host['protocol'];
export type AuthKind = Host['authKind'];
export type ProxyMode = NonNullable<Host['proxyMode']>;

export interface HostForm {
  name: string;
  protocol: Protocol;
  hostname: string;
  port: string;
  username: string;
  authKind: AuthKind;
  password: string;
  keyPath: string;
  passphrase: string;
  forgetSecret: boolean;
  group: string;
  tags: string;
  proxyMode: ProxyMode;
  proxyId: string;
  proxyTag: string;
}

/** What the core reads as a host (`HostInput`). */
export interface HostInput {
  name: string;
  hostname: string;
  port: number;
  username: string;
  protocol: Protocol;
  authKind: AuthKind;
  keyPath?: string;
  group?: string;
  tags: string[];
  password?: string;
  passphrase?: string;
  forgetSecret?: boolean;
  proxyMode: ProxyMode;
  proxyId?: string;
  proxyTag?: string;
}

export const DEFAULT_PORT: Readonly<Record<Protocol, number>> = { sftp: 22, ftp: 21 };

export function emptyForm(group = ''): HostForm {
  return {
    name: '', protocol: 'sftp', hostname: '', port: '22', username: 'root', authKind: 'password',
    password: '', keyPath: '', passphrase: '', forgetSecret: false, group, tags: '',
    proxyMode: 'off', proxyId: '', proxyTag: '',
  };
}

/** The form of an existing host; its secrets come later from `hosts.reveal`. */
export function formOf(h: Host): HostForm {
  return {
    name: h.name, protocol: h.protocol, hostname: h.hostname, port: String(h.port), username: h.username,
    authKind: h.authKind, password: '', keyPath: h.keyPath ?? '', passphrase: '', forgetSecret: false,
    group: h.group ?? '', tags: h.tags.join(', '), proxyMode: h.proxyMode ?? 'off', proxyId: h.proxyId ?? '',
    proxyTag: h.proxyTag ?? '',
  };
}

/** A whole number from 1 to 65535, or null. */
export function parsePort(text: string): number | null {
  const t = text.trim();
  if (!/^\d{1,5}$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? n : null;
}

/** Switching the protocol moves a port that held the old default to the new one; FTP signs in
 *  only with a password. */
export function switchProtocol(form: HostForm, protocol: Protocol): HostForm {
  if (protocol === form.protocol) return form;
  const port = parsePort(form.port) === DEFAULT_PORT[form.protocol] ? String(DEFAULT_PORT[protocol]) : form.port;
  return { ...form, protocol, port, authKind: protocol === 'ftp' ? 'password' : form.authKind };
}

/** Why the proxy choice cannot be saved, or null. "Один" needs a proxy that exists: a host
 *  saved without one only fails later, at its first connection. `proxies` is null until the
 *  list has been read (a proxy chosen earlier is then taken on trust). */
export function proxyReason(form: Pick<HostForm, 'proxyMode' | 'proxyId'>, proxies: readonly { id: string }[] | null): string | null {
  if (form.proxyMode !== 'fixed') return null;
  if (proxies !== null && proxies.length === 0) return 'Без прокси режим «Один» не сохранить — выберите «Нет» или «Авто»';
  if (form.proxyId === '') return 'Выберите прокси — без него хост с режимом «Один» не подключится';
  if (proxies !== null && !proxies.some((p) => p.id === form.proxyId)) return 'Этого прокси больше нет — выберите другой';
  return null;
}

export function canSubmit(form: HostForm, saving: boolean, proxies: readonly { id: string }[] | null = null): boolean {
  return (
    !saving &&
    form.name.trim() !== '' &&
    form.hostname.trim() !== '' &&
    form.username.trim() !== '' &&
    parsePort(form.port) !== null &&
    (form.authKind !== 'key' || form.keyPath.trim() !== '') &&
    proxyReason(form, proxies) === null
  );
}

export function splitTags(text: string): string[] {
  return text.split(',').map((t) => t.trim()).filter((t) => t !== '');
}

/** The input the form sends. Call only when `canSubmit` holds. */
export function inputOf(form: HostForm): HostInput {
  const input: HostInput = {
    name: form.name.trim(),
    hostname: form.hostname.trim(),
    port: parsePort(form.port) ?? DEFAULT_PORT[form.protocol],
    username: form.username.trim(),
    protocol: form.protocol,
    authKind: form.authKind,
    tags: splitTags(form.tags),
    forgetSecret: form.forgetSecret,
    proxyMode: form.proxyMode,
  };
  if (form.authKind === 'key') input.keyPath = form.keyPath.trim();
  const group = form.group.trim();
  if (group) input.group = group;
  if (form.authKind === 'password' && form.password !== '') input.password = form.password;
  if (form.authKind === 'key' && form.passphrase !== '') input.passphrase = form.passphrase;
  if (form.proxyMode === 'fixed' && form.proxyId) input.proxyId = form.proxyId;
  const tag = form.proxyTag.trim();
  if (form.proxyMode === 'auto' && tag) input.proxyTag = tag;
  return input;
}

/** A host's current fields as an input, with some of them changed; secrets that are not given
 *  stay as stored. */
export function inputFrom(h: Host, patch: Partial<Omit<HostInput, 'group'>> & { group?: string | null } = {}): HostInput {
  const input: HostInput = {
    name: h.name,
    hostname: h.hostname,
    port: h.port,
    username: h.username,
    protocol: h.protocol,
    authKind: h.authKind,
    tags: [...h.tags],
    proxyMode: h.proxyMode ?? 'off',
  };
  if (h.keyPath) input.keyPath = h.keyPath;
  if (h.group) input.group = h.group;
  if (h.proxyId) input.proxyId = h.proxyId;
  if (h.proxyTag) input.proxyTag = h.proxyTag;
  const { group, ...rest } = patch;
  Object.assign(input, rest);
  if (group !== undefined) {
    if (group) input.group = group;
    else delete input.group;
  }
  return input;
}

// ---- asking before deleting ------------------------------------------------------------------

export function deleteQuestion(hosts: readonly Pick<Host, 'name'>[]): { title: string; text: string; button: string } {
  if (hosts.length === 1) {
    return {
      title: `Удалить ${hosts[0]?.name}?`,
      text: 'Подключение и сохранённые для него секреты будут стёрты из ядра. Открытые сессии этого хоста закроются.',
      button: 'Удалить',
    };
  }
  const n = hosts.length;
  return {
    title: `Удалить ${hostCount(n)}?`,
    text: `${hosts.map((h) => h.name).join(', ')} — подключения и сохранённые для них секреты будут стёрты из ядра. Открытые сессии этих хостов закроются.`,
    button: `Удалить (${n})`,
  };
}

// ---- the group row ---------------------------------------------------------------------------

export interface GroupRowState {
  /** The one group all selected hosts share (null: none of them has one), or undefined when
   *  their groups differ. */
  common: string | null | undefined;
  label: string;
  /** Why rename, look and delete are not offered, or null when they are. */
  blocked: string | null;
}

export function groupRowState(selected: readonly Host[]): GroupRowState {
  const groups = new Set(selected.map((h) => h.group || null));
  if (groups.size > 1) {
    return { common: undefined, label: 'Разные группы', blocked: 'У выделенных хостов группы разные — сначала сведите их в одну' };
  }
  const common = (groups.values().next().value ?? null) as string | null;
  if (common === null) {
    return {
      common: null,
      label: NO_GROUP,
      blocked: selected.length > 1 ? 'Выделенные хосты ни в какой группе не состоят' : 'Хост ни в какой группе не состоит',
    };
  }
  return { common, label: common, blocked: null };
}

/** The line under the group row's choice. */
export function groupRowNote(selected: readonly Host[], all: readonly Host[], saving: boolean): string {
  if (saving) return 'сохраняем…';
  if (selected.length > 1) return `сменит группу у всех выделенных: ${selected.length}`;
  const g = selected[0]?.group;
  if (!g) return 'группа не выбрана';
  return `в группе хостов: ${all.filter((h) => h.group === g).length}`;
}
