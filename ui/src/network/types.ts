// What the core answers about proxies, saved network settings, the tunnel and the system proxy.

export type ProxyProtocol = 'socks5' | 'http';

/** A proxy of the profile's inventory, as `proxy.list` gives it. */
export interface Proxy {
  id: string;
  label: string;
  protocol: ProxyProtocol;
  host: string;
  port: number;
  username?: string | null;
  hasSecret?: boolean;
  country?: string | null;
  tags?: string[];
  expiresAt?: string | null;
  /** "alive", "dead"; anything else was not tested. */
  status?: string;
}

/** What `proxy.save` takes as `proxy`. */
export interface ProxyInput {
  label: string;
  protocol: ProxyProtocol;
  host: string;
  port: number;
  username?: string;
  password?: string;
  country?: string;
  tags: string[];
  expiresAt?: string;
  forgetSecret: boolean;
}

export type NetKind = 'vless' | 'exit' | 'proxy' | 'vpn';

export interface VlessConfig {
  host: string;
  port: number;
  transport: 'tcp' | { ws: { path?: string; host?: string } };
  tls: boolean;
}

/** A saved network setting (`net.list`). Its config depends on the kind. */
export interface NetRule {
  id: string;
  kind: NetKind;
  name: string;
  config: unknown;
  hasSecret?: boolean;
}

export interface NetRuleInput {
  kind: NetKind;
  name: string;
  config: unknown;
  secrets?: unknown;
}

/** The running tunnel (`tunnel.state`); null when none runs. */
export interface TunnelState {
  ruleId: string;
  port: number;
  httpPort?: number;
  server?: string;
  system?: unknown;
  /** Why the tunnel's local port no longer takes connections; the tunnel stays listed (and
   *  holds its setting) until it is stopped or replaced. */
  error?: string;
}

/** One entry of a service's system proxy. The system never gives the password back. */
export interface SysEntry {
  on: boolean;
  server: string;
  port: number;
  auth: boolean;
  username: string;
  password?: string;
}

export interface SysConfig {
  http: SysEntry;
  https: SysEntry;
  socks: SysEntry;
  bypass: string[];
}

export type SysEntryKey = 'http' | 'https' | 'socks';
