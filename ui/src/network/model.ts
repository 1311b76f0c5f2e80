// The network view's rules as pure functions: the inventory's order, the system proxy's
// bypass list, its settings file and the texts built from the core's records.
import type { Host } from '../rpc/records';
import type { NetRule, Proxy, ProxyInput, ProxyProtocol, SysConfig, SysEntry, SysEntryKey, TunnelState, VlessConfig } from './types';

export const NO_COUNTRY = 'Без страны';

export interface CountryGroup {
  country: string;
  proxies: Proxy[];
}

const ru = new Intl.Collator('ru');

/** Inside a country: proxies with an expiry date first, by the date text; then those without
 *  one; equal dates by label. */
export function compareProxies(a: Proxy, b: Proxy): number {
  const ea = a.expiresAt?.trim() || '';
  const eb = b.expiresAt?.trim() || '';
  if (ea && !eb) return -1;
  if (!ea && eb) return 1;
  if (ea !== eb) return ea < eb ? -1 : 1;
  return ru.compare(a.label, b.label);
}

let regionNames: Intl.DisplayNames | null | undefined;

/** A country as a person reads it: a two-letter code (as the shop gives them, "nl") by its
 *  Russian name, anything else as typed. */
export function countryName(country: string): string {
  const t = country.trim();
  if (!/^[a-z]{2}$/i.test(t)) return t;
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(['ru'], { type: 'region', fallback: 'none' });
    } catch {
      regionNames = null;
    }
  }
  try {
    const name = regionNames?.of(t.toUpperCase());
    // "ZZ" is the code of an unknown region, whose name says just that: the code says more.
    return name && t.toUpperCase() !== 'ZZ' && name !== regionNames?.of('ZZ') ? name : t;
  } catch {
    return t;
  }
}

/** The inventory grouped by country (by its name, trimmed, "Без страны" when empty), groups by
 *  name. */
export function groupByCountry(proxies: readonly Proxy[]): CountryGroup[] {
  const groups = new Map<string, Proxy[]>();
  for (const p of proxies) {
    const country = countryName(p.country ?? '') || NO_COUNTRY;
    const list = groups.get(country);
    if (list) list.push(p);
    else groups.set(country, [p]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => ru.compare(a, b))
    .map(([country, list]) => ({ country, proxies: [...list].sort(compareProxies) }));
}

export function statusText(status: string | undefined): string {
  if (status === 'alive') return 'Жив';
  if (status === 'dead') return 'Мёртв';
  return 'Не проверен';
}

export function addressLine(p: Pick<Proxy, 'host' | 'port' | 'protocol'>): string {
  return `${p.host}:${p.port} · ${p.protocol.toUpperCase()}`;
}

/** A port field keeps digits only, at most five. */
export function portDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 5);
}

export function validPort(text: string): boolean {
  const n = Number(text);
  return /^\d+$/.test(text) && n >= 1 && n <= 65535;
}

/** The proxy form's fields as typed. */
export interface ProxyDraft {
  protocol: ProxyProtocol;
  host: string;
  port: string;
  username: string;
  password: string;
  forget: boolean;
  label: string;
  country: string;
  tags: string;
  expiresAt: string;
}

export function emptyDraft(): ProxyDraft {
  return { protocol: 'socks5', host: '', port: '', username: '', password: '', forget: false, label: '', country: '', tags: '', expiresAt: '' };
}

export function draftOf(p: Proxy): ProxyDraft {
  return {
    protocol: p.protocol,
    host: p.host,
    port: String(p.port),
    username: p.username ?? '',
    password: '',
    forget: false,
    label: p.label,
    country: p.country ?? '',
    tags: (p.tags ?? []).join(', '),
    expiresAt: p.expiresAt ?? '',
  };
}

export function draftReady(d: ProxyDraft): boolean {
  return d.host.trim() !== '' && validPort(d.port);
}

export function splitTags(text: string): string[] {
  return text.split(',').map((t) => t.trim()).filter(Boolean);
}

/** What `proxy.save` gets; an empty label becomes the address and port. */
export function proxyInput(d: ProxyDraft): ProxyInput {
  const host = d.host.trim();
  const out: ProxyInput = {
    label: d.label.trim() || `${host}:${Number(d.port)}`,
    protocol: d.protocol,
    host,
    port: Number(d.port),
    tags: splitTags(d.tags),
    forgetSecret: d.forget,
  };
  const username = d.username.trim();
  if (username) out.username = username;
  if (d.password) out.password = d.password;
  const country = d.country.trim();
  if (country) out.country = country;
  const expires = d.expiresAt.trim();
  if (expires) out.expiresAt = expires;
  return out;
}

// --- VLESS and exits ---------------------------------------------------------------------

export function vlessConfig(rule: NetRule): VlessConfig | null {
  const c = rule.config as Partial<VlessConfig> | null;
  if (!c || typeof c !== 'object') return null;
  return { host: String(c.host ?? ''), port: Number(c.port ?? 0), transport: c.transport ?? 'tcp', tls: c.tls === true };
}

export function transportText(c: VlessConfig): string {
  const base = c.transport === 'tcp' ? 'TCP' : 'WebSocket';
  return c.tls ? `${base} + TLS` : base;
}

export function runs(rule: { id: string }, tunnel: TunnelState | null): boolean {
  return !!tunnel && tunnel.ruleId === rule.id;
}

/** Why the running tunnel no longer works, or null while it does. */
export function tunnelError(tunnel: TunnelState | null): string | null {
  return tunnel && typeof tunnel.error === 'string' && tunnel.error !== '' ? tunnel.error : null;
}

export function vlessState(rule: NetRule, tunnel: TunnelState | null): string {
  if (!tunnel || !runs(rule, tunnel)) return 'Выключен';
  return tunnel.system ? `вся система, порт ${tunnel.port}` : `порт ${tunnel.port}`;
}

export function exitHostId(rule: NetRule): string {
  const c = rule.config as { hostId?: unknown } | null;
  return c && typeof c.hostId === 'string' ? c.hostId : '';
}

/** The hosts an exit can go through: not FTP, the user's own devices first, then by name. */
export function exitCandidates(hosts: readonly Host[]): Host[] {
  const peer = (h: Host) => (h.origin === 'peer' ? 0 : 1);
  return hosts.filter((h) => h.protocol !== 'ftp').sort((a, b) => peer(a) - peer(b) || ru.compare(a.name, b.name));
}

// --- System proxy -------------------------------------------------------------------------

export const ENTRY_KEYS: readonly SysEntryKey[] = ['http', 'https', 'socks'];

export const ENTRY_TITLES: Record<SysEntryKey, { title: string; note: string }> = {
  http: { title: 'HTTP', note: 'обычные страницы' },
  https: { title: 'HTTPS', note: 'защищённые страницы' },
  socks: { title: 'SOCKS5', note: 'любые соединения, не только веб' },
};

export function emptyEntry(): SysEntry {
  return { on: false, server: '', port: 0, auth: false, username: '', password: '' };
}

export function emptySysConfig(): SysConfig {
  return { http: emptyEntry(), https: emptyEntry(), socks: emptyEntry(), bypass: [] };
}

/** The bypass text: split at any run of white space, commas or semicolons. */
export function splitBypass(text: string): string[] {
  return text.split(/[\s,;]+/).filter(Boolean);
}

/** Whether the system keeps a proxy password for this entry on the core's OS. */
export function passwordAllowed(os: string, key: SysEntryKey): boolean {
  if (os === 'windows') return false;
  if (os === 'linux') return key === 'http';
  return true;
}

/** The name the settings of a service are exported under. */
export function exportFileName(service: string): string {
  return `proxy-${service.replace(/\s+/g, '-').toLowerCase()}.json`;
}

/** The settings file: the entries without their passwords, and the bypass list. */
export function exportText(c: SysConfig): string {
  const strip = (e: SysEntry) => ({ on: e.on, server: e.server, port: e.port, auth: e.auth, username: e.username });
  return JSON.stringify({ http: strip(c.http), https: strip(c.https), socks: strip(c.socks), bypass: c.bypass }, null, 2);
}

export const NOT_SETTINGS = 'Это не файл настроек прокси';
export const NOTHING_ON = 'В файле не включён ни один прокси';

function importEntry(v: unknown): SysEntry {
  const o = v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const port = o.port;
  return {
    on: o.on === true,
    server: typeof o.server === 'string' ? o.server : '',
    port: typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535 ? port : 0,
    auth: o.auth === true,
    username: typeof o.username === 'string' ? o.username : '',
    password: '',
  };
}

/** Reads a settings file; throws the text to show when it cannot be used. */
export function parseImport(text: string): SysConfig {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    throw new Error(NOT_SETTINGS);
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error(NOT_SETTINGS);
  const o = data as Record<string, unknown>;
  const out: SysConfig = {
    http: importEntry(o.http),
    https: importEntry(o.https),
    socks: importEntry(o.socks),
    bypass: Array.isArray(o.bypass) ? o.bypass.filter((b): b is string => typeof b === 'string') : [],
  };
  if (!ENTRY_KEYS.some((k) => out[k].on)) throw new Error(NOTHING_ON);
  return out;
}

/** Whatever the core answered, as a complete form. */
export function sysConfigOf(v: unknown): SysConfig {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  const entry = (e: unknown): SysEntry => {
    const x = e && typeof e === 'object' ? (e as Record<string, unknown>) : {};
    return {
      on: x.on === true,
      server: typeof x.server === 'string' ? x.server : '',
      port: typeof x.port === 'number' ? x.port : 0,
      auth: x.auth === true,
      username: typeof x.username === 'string' ? x.username : '',
      password: '',
    };
  };
  return {
    http: entry(o.http),
    https: entry(o.https),
    socks: entry(o.socks),
    bypass: Array.isArray(o.bypass) ? o.bypass.filter((b): b is string => typeof b === 'string') : [],
  };
}

export function osNote(os: string): string {
  const what =
    os === 'linux'
      ? 'Меняются настройки рабочего стола GNOME, и только они.'
      : os === 'windows'
        ? 'Меняются настройки текущего пользователя Windows, права администратора не нужны.'
        : 'Меняются настройки всей машины; система подтверждает это паролем администратора, который программа не видит.';
  return `${what} Пароль прокси система не отдаёт обратно: при правке его нужно ввести заново, и в экспортированный файл он не попадает.`;
}
