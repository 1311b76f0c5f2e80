export { hostsArea, useHosts } from './area';
export { HostsView } from './HostsView';
export { HostFormDialog } from './HostForm';
export { HOSTS_SLOTS } from './slots';
export type { Host, HostGroup, ProxyEntry } from '../rpc/records';
export type { HostsState } from './store';
export * from './model';
