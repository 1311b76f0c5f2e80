// The network section's calls to the core: its views ask through these, never the channel.
import { rpc } from '../rpc';
import type { ParamsOf } from '../rpc/methods';

export const listProxies = () => rpc.call('proxy.list');
export const saveProxy = (params: ParamsOf<'proxy.save'>) => rpc.call('proxy.save', params);
export const deleteProxy = (id: string) => rpc.call('proxy.delete', { id });
export const checkProxy = (id: string) => rpc.call('proxy.check', { id });
export const checkAllProxies = () => rpc.call('proxy.checkAll');

export const listRules = () => rpc.call('net.list');
export const saveRule = (params: ParamsOf<'net.save'>) => rpc.call('net.save', params);
export const deleteRule = (id: string) => rpc.call('net.delete', { id });
export const addVless = (link: string) => rpc.call('vless.add', { link });
/** The machine's hosts, offered as exits. */
export const listHosts = () => rpc.call('hosts.list');

export const tunnelState = () => rpc.call('tunnel.state');
export const startTunnel = (id: string, system: boolean) => rpc.call('tunnel.start', { id, system });
export const stopTunnel = () => rpc.call('tunnel.stop');

export const systemProxyServices = () => rpc.call('proxy.services');
export const readSystemProxy = (name: string) => rpc.call('proxy.get', { name });
export const writeSystemProxy = (params: ParamsOf<'proxy.set'>) => rpc.call('proxy.set', params);
