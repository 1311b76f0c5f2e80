import { app } from '../store';
import { rpc } from '../rpc';
import { createStore, useSelector } from '../store/store';
import { createHostsArea, type HostsState } from './store';

/** The page's hosts area over its one app and channel. */
export const hostsArea = createHostsArea(app, rpc.call.bind(rpc));

/** Reads a slice of the hosts area and re-renders when it changes. */
export function useHosts<S>(selector: (s: HostsState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(hostsArea.store, selector, isEqual);
}

/** The host a person has in view in the hosts section (the one selected, or the one whose box
 *  in the detail column led elsewhere): what a view opened from there starts on, such as the
 *  host of a new forward rule. */
export const hostInView = createStore<{ id: string | null }>({ id: null });
