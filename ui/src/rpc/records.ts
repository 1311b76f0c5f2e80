// Records the core gives that several features show (the host list's entries are used by the
// ports, network and files views as well as the hosts view; an account at a sync server is
// signed in to by the sync's settings page and by a profile kept on that server; a snippet is
// kept by the snippets view and run from a terminal).

/** A host as `hosts.list` gives it (the fields the page uses). */
export interface Host {
  id: string;
  name: string;
  hostname: string;
  port: number;
  username: string;
  protocol: 'sftp' | 'ftp';
  authKind: 'password' | 'key' | 'agent';
  keyPath?: string | null;
  group?: string | null;
  tags: string[];
  lastUsedAt?: string | null;
  createdAt?: string | null;
  origin?: string | null;
  originGoneAt?: string | null;
  proxyMode?: 'off' | 'fixed' | 'auto';
  proxyId?: string | null;
  proxyTag?: string | null;
}

export interface HostGroup {
  name: string;
  icon?: string | null;
  color?: string | null;
}

/** A proxy as the host form offers it (`proxy.list`). */
export interface ProxyEntry {
  id: string;
  label: string;
  host: string;
  port: number;
}

/** A freshly made account asks for the first code of its authenticator. */
export interface Enrolment {
  otpauth: string;
  key: string;
}

/** An answer that carries both keys asks for the code of a fresh authenticator. */
export function isEnrolment(x: unknown): x is Enrolment {
  if (typeof x !== 'object' || x === null) return false;
  const o = x as Record<string, unknown>;
  return typeof o.otpauth === 'string' && typeof o.key === 'string';
}

/** An account at a sync server, as `server.connect` signs in to it. */
export interface ConnectParams {
  url: string;
  username: string;
  password: string;
  secret?: string;
  code?: string;
}

/** A profile kept on a sync server: the account, its title and the passphrase sealing it. */
export interface ServerProfileParams extends ConnectParams {
  title: string;
  passphrase: string;
}

/** A snippet as `snippets.list` gives it. */
export interface Snippet {
  id: string;
  title: string;
  command: string;
  group?: string | null;
  hotkey?: number | null;
  [key: string]: unknown;
}
