// The settings pages' calls to the core.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const homeDefaults = () => rpc.call('home.defaults');
export const setHome = (params: ParamsOf<'home.set'>) => rpc.call('home.set', params);
export const localAvailable = () => rpc.call('local.available');
export const readLogs = () => rpc.call('logs.read');
export const clearLogs = () => rpc.call('logs.clear');
