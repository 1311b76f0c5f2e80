import { byRussian, plural, formatSize } from '../lib/format';
import type { Host } from '../rpc/records';
import { addressLine, NO_GROUP } from '../lib/hosts';
import { SERVICES, SHELVES, type Service, type ShelfId } from './catalog';

// The rules of the port-forwarding section as the page reads them: their shelves, the search,
// the counters' texts, and the rule form with its free-port rule and command-line preview.

/** A rule with the live state of its forward on this connection. */
export interface ForwardRule {
  id: string;
  hostId: string;
  label: string;
  bindAddr: string;
  bindPort: number;
  destHost: string;
  destPort: number;
  createdAt?: string;
  running: boolean;
  live: number;
  served: number;
  bytes: number;
  error?: string | null;
}

/** What forwards.save takes; a missing id makes a new rule. */
export interface ForwardInput {
  id?: string;
  hostId: string;
  label: string;
  bindAddr: string;
  bindPort: number;
  destHost: string;
  destPort: number;
}

export const LISTEN_ADDRS = [
  { value: '127.0.0.1', label: 'только эта машина' },
  { value: '0.0.0.0', label: 'вся сеть' },
] as const;

// ---- shelves ---------------------------------------------------------------------------------

/** The catalogue entry named by the label (trimmed, any case), else the first on its port. */
export function serviceOfRule(rule: Pick<ForwardRule, 'label' | 'destPort'>): Service | null {
  const label = rule.label.trim().toLowerCase();
  return SERVICES.find((s) => s.title.toLowerCase() === label) ?? SERVICES.find((s) => s.port === rule.destPort) ?? null;
}

export function shelfOf(rule: Pick<ForwardRule, 'label' | 'destPort'>): ShelfId {
  return serviceOfRule(rule)?.shelf ?? 'other';
}

/** The shelves that hold rules, in shelf order, with their counts. */
export function shelfCounts(rules: readonly Pick<ForwardRule, 'label' | 'destPort'>[]): { id: ShelfId; count: number }[] {
  const counts = new Map<ShelfId, number>();
  for (const r of rules) {
    const id = shelfOf(r);
    counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return SHELVES.filter((s) => counts.has(s.id)).map((s) => ({ id: s.id, count: counts.get(s.id) ?? 0 }));
}

// ---- ports -----------------------------------------------------------------------------------

/** A whole number from 1 to 65535. */
export function validPort(text: string | number): boolean {
  const t = String(text);
  if (!/^\d{1,5}$/.test(t)) return false;
  const n = Number(t);
  return n >= 1 && n <= 65535;
}

/** What a port field keeps of typed text: digits only, at most five. */
export function portDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 5);
}

/** A local port for service port p that no saved rule listens on: p, p+10000, … while taken
 *  and below 65536; p itself when that runs out of range. */
export function freePort(p: number, rules: readonly Pick<ForwardRule, 'bindPort'>[]): number {
  const taken = new Set(rules.map((r) => r.bindPort));
  let port = p;
  while (taken.has(port) && port < 65536) port += 10_000;
  return port < 65536 ? port : p;
}

// ---- the form --------------------------------------------------------------------------------

export interface RuleForm {
  id: string | null;
  label: string;
  hostId: string;
  bindAddr: string;
  bindPort: string;
  destHost: string;
  destPort: string;
}

export function emptyRuleForm(hostId = ''): RuleForm {
  return { id: null, label: '', hostId, bindAddr: '127.0.0.1', bindPort: '', destHost: '127.0.0.1', destPort: '' };
}

export function formOfRule(r: ForwardRule): RuleForm {
  return {
    id: r.id, label: r.label, hostId: r.hostId, bindAddr: r.bindAddr,
    bindPort: String(r.bindPort), destHost: r.destHost, destPort: String(r.destPort),
  };
}

export function formValid(f: RuleForm, hosts: readonly Pick<Host, 'id'>[]): boolean {
  return f.label.trim() !== '' && hosts.some((h) => h.id === f.hostId) && f.destHost.trim() !== '' && validPort(f.bindPort) && validPort(f.destPort);
}

export function inputOfForm(f: RuleForm): ForwardInput {
  const input: ForwardInput = {
    hostId: f.hostId, label: f.label.trim(), bindAddr: f.bindAddr,
    bindPort: Number(f.bindPort), destHost: f.destHost.trim(), destPort: Number(f.destPort),
  };
  if (f.id) input.id = f.id;
  return input;
}

/** A service chosen from the catalogue (or an own number, which names nothing): the target
 *  port, the label when empty, and the free local port when the listening port is not set. */
export function pickService(f: RuleForm, port: number, title: string | null, rules: readonly Pick<ForwardRule, 'bindPort'>[]): RuleForm {
  return {
    ...f,
    destPort: String(port),
    label: title !== null && f.label.trim() === '' ? title : f.label,
    bindPort: validPort(f.bindPort) ? f.bindPort : String(freePort(port, rules)),
  };
}

/** A typed number that the picker offers first as an own number: a valid port not in the
 *  catalogue. */
export function ownPort(text: string): number | null {
  const t = text.trim();
  if (!validPort(t)) return null;
  const n = Number(t);
  return SERVICES.some((s) => s.port === n) ? null : n;
}

/** The same forward as an OpenSSH command line, once the form is valid: one a person can paste,
 *  so the server's port goes in `-p` (ssh reads "user@host:port" as a host named "host:port").
 *  Given as its words, each option with its value, so that a narrow column wraps the line
 *  between options and never between an option and its value. */
export function sshPreview(f: Pick<RuleForm, 'bindAddr' | 'bindPort' | 'destHost' | 'destPort'>, host: Pick<Host, 'username' | 'hostname' | 'port' | 'origin'> | null): string[] {
  const head = ['ssh', `-L ${f.bindAddr}:${f.bindPort}:${f.destHost.trim()}:${f.destPort}`];
  if (!host) return [...head, 'сервер'];
  if (host.origin === 'peer') return [...head, addressLine(host)];
  return [...head, ...(host.port !== 22 ? [`-p ${host.port}`] : []), `${host.username}@${host.hostname}`];
}

// ---- texts -----------------------------------------------------------------------------------

export const rulesText = (n: number) => `${n} ${plural(n, 'правило', 'правила', 'правил')}`;
export const connectionsText = (n: number) => `${n} ${plural(n, 'соединение', 'соединения', 'соединений')}`;

/** The line under the heading. */
export function summaryText(rules: readonly ForwardRule[] | null): string {
  if (rules === null) return 'читаю правила…';
  if (rules.length === 0) return 'правил нет';
  const running = rules.filter((r) => r.running);
  const head = `${rulesText(rules.length)}, работают ${running.length}`;
  if (running.length === 0) return `${head} · туннели поднимаются вручную и живут, пока открыт Orvanel`;
  return `${head} · ${connectionsText(running.reduce((n, r) => n + r.live, 0))} прямо сейчас`;
}

export function hostLabel(hostId: string, hosts: readonly Pick<Host, 'id' | 'name'>[]): string {
  return hosts.find((h) => h.id === hostId)?.name ?? 'хост удалён';
}

export function flowText(r: ForwardRule, hosts: readonly Pick<Host, 'id' | 'name'>[]): string {
  return `${r.bindAddr}:${r.bindPort} → ${hostLabel(r.hostId, hosts)} → ${r.destHost}:${r.destPort}`;
}

/** The state line of a card. */
export function cardState(r: ForwardRule): { tone: 'err' | 'on' | 'off'; text: string; detail?: string } {
  if (r.error) return { tone: 'err', text: r.error };
  if (r.running) return { tone: 'on', text: connectionsText(r.live), detail: `${formatSize(r.bytes)} · всего ${r.served}` };
  return { tone: 'off', text: 'Выключено' };
}

/** Rules whose label, listening port, target address, target port and host name, joined by
 *  blanks, contain the trimmed lower-cased query. */
export function searchRules(rules: readonly ForwardRule[], query: string, hosts: readonly Pick<Host, 'id' | 'name'>[]): ForwardRule[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...rules];
  return rules.filter((r) => [r.label, r.bindPort, r.destHost, r.destPort, hosts.find((h) => h.id === r.hostId)?.name ?? ''].join(' ').toLowerCase().includes(q));
}

/** Hosts a forward can go through (not FTP), ordered by group with the ungrouped last. */
export function forwardHosts(hosts: readonly Host[]): { group: string; hosts: Host[] }[] {
  const map = new Map<string | null, Host[]>();
  for (const h of hosts) {
    if (h.protocol === 'ftp') continue;
    const g = h.group || null;
    let list = map.get(g);
    if (!list) map.set(g, (list = []));
    list.push(h);
  }
  return [...map.entries()]
    .sort(([a], [b]) => (a === null ? 1 : b === null ? -1 : byRussian(a, b)))
    .map(([g, list]) => ({ group: g ?? NO_GROUP, hosts: list.sort((x, y) => byRussian(x.name, y.name)) }));
}
