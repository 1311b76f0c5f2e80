// Records the core gives that several features show (the host list's entries are used by the
// ports, network and files views as well as the hosts view).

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
