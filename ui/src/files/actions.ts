// The files tab's calls to the core: transfers, remembered places and home folders. The
// calls on one pane's folders go through its endpoint (endpoint.ts), over `endpointCall`.
import { rpc } from '../rpc';
import type { Call, ParamsOf } from '../rpc/methods';
import type { TransferEnd } from './types';

/** The channel a pane's endpoint calls through. */
export const endpointCall: Call = rpc.call.bind(rpc);

/** A remote session of its own, for a transfer between two hosts the panes do not show. */
export const openSession = (hostId: string) => rpc.call('sftp.open', { hostId });
export const closeSession = (sessionId: string) => rpc.call('sftp.close', { sessionId });
/** Which of the paths exist on the session's host. */
export const probePaths = (sessionId: string, paths: string[]) => rpc.call('sftp.probe', { sessionId, paths });
export const localRoots = () => rpc.call('local.roots');

export const startTransfer = (from: TransferEnd, to: TransferEnd) => rpc.call('transfer.start', { from, to });
export const cancelTransfer = (transferId: string) => rpc.call('transfer.cancel', { transferId });
export const transferExists = (end: TransferEnd) => rpc.call('transfer.exists', end);
export const pastTransfers = () => rpc.call('transfers.list', {});
export const noteTransfer = (move: ParamsOf<'transfers.note'>) => rpc.call('transfers.note', move);
export const forgetTransfer = (id: string) => rpc.call('transfers.forget', { id });

const hostParam = (hostId: string | null) => (hostId === null ? {} : { hostId });
export const readHome = (hostId: string | null) => rpc.call('home.get', hostParam(hostId));
export const saveHome = (hostId: string | null, path: string | null, global: boolean) => rpc.call('home.set', { ...hostParam(hostId), path, global });
export const recentPlaces = (hostId: string | null, limit: number) => rpc.call('places.list', { ...hostParam(hostId), limit });
export const forgetPlace = (hostId: string | null, path: string) => rpc.call('places.forget', { ...hostParam(hostId), path });
