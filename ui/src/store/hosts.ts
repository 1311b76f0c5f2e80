import type { Host, HostGroup } from '../rpc/records';
import { createStore, useSelector, type Store } from './store';

// The current profile's host list, as every feature reads it. The hosts feature keeps the list
// (its area, hosts/area.ts, hands itself in when the page starts); the others show it, load it
// again after they changed hosts in the core, and save the password a person typed for a host.

/** The hosts and groups of the current profile. */
export interface HostsState {
  hosts: Host[];
  groups: HostGroup[];
  hostsLoaded: boolean;
  hostsError: string | null;
}

export function initialHosts(): HostsState {
  return { hosts: [], groups: [], hostsLoaded: false, hostsError: null };
}

export interface HostList {
  store: Store<HostsState>;
  load(): Promise<void>;
  saveHostPassword(id: string, username: string, password: string): Promise<Host>;
}

let provided: HostList | null = null;

/** Called once by the hosts area. */
export function provideHostList(list: HostList): void {
  provided = list;
}

export function hostList(): HostList {
  if (!provided) throw new Error('the host list is not loaded yet');
  return provided;
}

/** Reads a slice of the host list and re-renders when it changes. */
export function useHosts<S>(selector: (s: HostsState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(hostList().store, selector, isEqual);
}

/** The host a person has in view in the hosts section (the one selected, or the one whose box
 *  in the detail column led elsewhere): what a view opened from there starts on, such as the
 *  host of a new forward rule. */
export const hostInView = createStore<{ id: string | null }>({ id: null });
