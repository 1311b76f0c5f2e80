// The host list's methods.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { Host, HostGroup } from '../rpc/records';
import type { HostInput } from './model';

declare module '../rpc/methods' {
  export interface Methods {
    'hosts.create': { params: HostInput; result: Host };
    'hosts.update': { params: Id & HostInput; result: Host };
    'hosts.delete': { params: Id; result: Done };
    'hosts.reveal': { params: Id; result: { password?: string | null; passphrase?: string | null } };
    'groups.list': { params: None; result: HostGroup[] };
    'groups.save': { params: HostGroup; result: HostGroup };
    'groups.delete': { params: { name: string }; result: Done };
  }
}
