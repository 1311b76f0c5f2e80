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
  /** Set while this computer's clock is more than a minute off the sync server's. */
  clockWarning?: string;
}

export type { ConnectParams, Enrolment, ServerProfileParams } from '../rpc/records';

export interface PeersFound {
  added: number;
  updated: number;
  gone: number;
}
