// The proxy shop's calls to the core.
import { rpc } from '../rpc';

export const shopConfig = () => rpc.call('proxyline.config');
export const readShopBalance = () => rpc.call('proxyline.balance');
export const saveShopKey = (apiKey: string) => rpc.call('proxyline.save', { apiKey });
export const importShopProxies = () => rpc.call('proxyline.import');
