import { app } from '../store';
import { rpc } from '../rpc';
import { useSelector } from '../store/store';
import { createHostsArea, type HostsState } from './store';

/** The page's hosts area over its one app and channel. */
export const hostsArea = createHostsArea(app, rpc.call.bind(rpc));

/** Reads a slice of the hosts area and re-renders when it changes. */
export function useHosts<S>(selector: (s: HostsState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(hostsArea.store, selector, isEqual);
}
