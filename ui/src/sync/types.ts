/** The account and publishing as `server.status` tells them. */
export interface ServerStatus {
  url: string | null;
  username?: string | null;
  /** The name under which this computer is published. */
  name?: string;
  publishing: boolean;
  online: boolean;
  sshReady: boolean;
}

/** The vault side as `sync.status` tells it. */
export interface SyncStatus {
  hasPassphrase: boolean;
  lastSyncedAt: string | null;
  autoSync: boolean;
}

/** A freshly made account asks for the first code of its authenticator. */
export interface Enrolment {
  otpauth: string;
  key: string;
}

export interface ConnectParams {
  url: string;
  username: string;
  password: string;
  secret?: string;
  code?: string;
}

export interface ServerProfileParams extends ConnectParams {
  title: string;
  passphrase: string;
}

export interface PeersFound {
  added: number;
  updated: number;
  gone: number;
}
