export { hostActions } from './hostActions';
export { HostsView } from './HostsView';
export { HostFormDialog } from './HostForm';
export { HOSTS_SLOTS } from './slots';
export * from './model';
