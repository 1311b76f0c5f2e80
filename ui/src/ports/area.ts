import { useEffect } from 'react';
import { app } from '../store';
import { rpc } from '../rpc';
import { useSelector } from '../store/store';
import { createPortsArea, type PortsState } from './store';

/** The page's forwards area over its one app and channel. */
export const portsArea = createPortsArea(app, rpc.call.bind(rpc));

export function usePorts<S>(selector: (s: PortsState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(portsArea.store, selector, isEqual);
}

/** Reads `read` again every `ms` while `on`, the page is visible and no read is in flight;
 *  failures of these reads are ignored. */
export function usePolling(read: () => Promise<unknown>, on: boolean, ms = 1500): void {
  useEffect(() => {
    if (!on) return;
    let inFlight = false;
    const timer = setInterval(() => {
      if (inFlight || document.hidden) return;
      inFlight = true;
      read().catch(() => {}).finally(() => {
        inFlight = false;
      });
    }, ms);
    return () => clearInterval(timer);
  }, [read, on, ms]);
}
