// The network section's methods: proxies, routing rules, the tunnel and the system proxy.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { NetRule, NetRuleInput, Proxy, ProxyInput, SysConfig, TunnelState } from './types';

declare module '../rpc/methods' {
  export interface Methods {
    'proxy.save': { params: { id?: string; proxy: ProxyInput }; result: Proxy };
    'proxy.delete': { params: Id; result: Done };
    'proxy.check': { params: Id; result: { id: string; status: string } };
    'proxy.checkAll': { params: None; result: { id: string; status: string }[] };
    'net.list': { params: None; result: NetRule[] };
    'net.save': { params: { id?: string; rule: NetRuleInput }; result: NetRule };
    'net.delete': { params: Id; result: Done };
    'vless.add': { params: { link: string }; result: NetRule };
    'tunnel.start': { params: { id: string; system: boolean }; result: TunnelState | null };
    'tunnel.state': { params: None; result: TunnelState | null };
    'tunnel.stop': { params: None; result: Done };
    'proxy.services': { params: None; result: string[] };
    'proxy.get': { params: { name: string }; result: SysConfig };
    'proxy.set': { params: { name: string; config: SysConfig }; result: SysConfig };
  }
}
