// The sync's methods: this device's server, its peers and the sync itself.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { ConnectParams, Enrolment, PeersFound, ServerStatus, SyncStatus } from './types';

declare module '../rpc/methods' {
  export interface Methods {
    'server.peers': { params: None; result: PeersFound };
    'server.status': { params: None; result: ServerStatus };
    'server.connect': { params: ConnectParams; result: { url: string; username: string } | (Enrolment & { url: string; username: string }) };
    'server.forget': { params: None; result: Done };
    'server.publish': { params: { on: boolean; name?: string }; result: ServerStatus };
    'sync.status': { params: None; result: SyncStatus };
    'sync.setPassphrase': { params: { passphrase: string }; result: { hasPassphrase: boolean } };
    'sync.setAuto': { params: { on: boolean }; result: { autoSync: boolean } };
    'sync.now': { params: None; result: { applied: number; total: number } };
    'sync.push': { params: None; result: { total: number } };
    'sync.pull': { params: None; result: { applied: number } };
  }
}
