import { rpc } from '../rpc';
import { desktopBridge } from '../rpc/bridge';
import { readKey, removeKey, writeKey } from '../lib/storage';
import { createApp } from './app';
import { useSelector } from './store';
import type { AppState } from './types';

/** The page's one application object: `app.store` holds the state, the rest are its actions.
 *  Views of other folders add their own actions as plain functions over `app.store` and `rpc`. */
export const app = createApp({
  rpc,
  site: () => ({
    desktop: desktopBridge() !== null,
    local: window.__QUORL_LOCAL__,
    protocol: location.protocol,
    host: location.host,
  }),
  keys: { read: readKey, write: writeKey, remove: removeKey },
});

/** Reads a slice of the application state and re-renders when it changes. */
export function useApp<S>(selector: (s: AppState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(app.store, selector, isEqual);
}

export { shallowEqual } from './store';
export * from './types';
