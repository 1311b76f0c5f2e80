// The host exchange's calls to the core.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const exportHosts = (params: ParamsOf<'exchange.export'>) => rpc.call('exchange.export', params);
export const parseHosts = (content: string) => rpc.call('exchange.parse', { content });
export const importHosts = (params: ParamsOf<'exchange.import'>) => rpc.call('exchange.import', params);
