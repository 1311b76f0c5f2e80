// The terminal's calls to the core besides its shell's (those go through the controller's
// channel): the command history its side panel shows.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const listHistory = (params: ParamsOf<'history.list'>) => rpc.call('history.list', params);
export const remoteHistory = (params: ParamsOf<'history.remote'>) => rpc.call('history.remote', params);
