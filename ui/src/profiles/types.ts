import type { CloudKind } from '../lib/cloud';

export interface Profile {
  id: string;
  title: string;
  /** Hosts of this computer, of a cloud account, or of a sync server. */
  kind: 'local' | CloudKind | 'server';
  hosts: number;
  syncedAt?: string | null;
}
