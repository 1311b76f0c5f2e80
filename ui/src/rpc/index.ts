import { RpcClient } from './client';

/** The page's one channel to the core. Views call methods only through it. */
export const rpc = new RpcClient();

export { RpcClient } from './client';
export type { ChannelStatus, EventRoute, ServerEvent, RawCall } from './client';
export type { AllMethods, Call, MethodName, Methods, ParamsOf, ResultOf } from './methods';
export { RpcError, NOT_CONNECTED, CONNECTION_LOST } from './errors';
export type { CoreProvider } from './provider';
