// The sync's calls to the core: this device's server, the devices found and the sync steps.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const serverStatus = () => rpc.call('server.status');
export const connectServer = (params: ParamsOf<'server.connect'>) => rpc.call('server.connect', params);
export const forgetServer = () => rpc.call('server.forget');
export const publishServer = (params: ParamsOf<'server.publish'>) => rpc.call('server.publish', params);
export const findPeers = () => rpc.call('server.peers');

export const syncStatus = () => rpc.call('sync.status');
export const syncNow = () => rpc.call('sync.now');
export const syncPush = () => rpc.call('sync.push');
export const syncPull = () => rpc.call('sync.pull');
export const setPassphrase = (passphrase: string) => rpc.call('sync.setPassphrase', { passphrase });
export const setAutoSync = (on: boolean) => rpc.call('sync.setAuto', { on });
