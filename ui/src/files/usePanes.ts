import { useEffect, useMemo, useRef } from 'react';
import type { FilesTab } from '../store';
import { rpc } from '../rpc';
import { hostList } from '../store/hosts';
import { useSelector } from '../store/store';
import { endpointCall } from './actions';
import { FileEndpoint, type EndpointState, type Tone } from './endpoint';
import { forgetTab } from './queue';

export type Side = 'left' | 'right';

export const other = (s: Side): Side => (s === 'left' ? 'right' : 'left');

export type Panes = Record<Side, FileEndpoint>;

/** The files tab's two panes for the tab's life: each opens on its side's host (the right one
 *  first on the tab's folder), both lose their sessions with the channel, list again when the
 *  tab comes to the front and let go when it closes. `state` is what they show now. */
export function usePanes(tab: FilesTab, active: boolean, log: (side: Side, tone: Tone, text: string) => void): { panes: Panes; state: Record<Side, EndpointState> } {
  const panes = useMemo(() => {
    // A folder changed in one pane is listed again in the other when it shows the same one.
    const made = {} as Panes;
    const make = (side: Side, hostId: string | null) =>
      new FileEndpoint({
        call: endpointCall,
        log: (tone, text) => log(side, tone, text),
        hostName: (id) => hostList().store.get().hosts.find((h) => h.id === id)?.name,
        changed: (host, folder) => made[other(side)].relistIfShowing(host, folder),
      }, hostId);
    made.left = make('left', tab.leftHostId);
    made.right = make('right', tab.rightHostId);
    return made;
    // One pair of panes for the tab's life.
  }, [tab.id]);
  const left = useSelector(panes.left.store, (s) => s);
  const right = useSelector(panes.right.store, (s) => s);

  // Opening: whenever the side's host changes; the right pane's first folder is rightPath.
  const firstRight = useRef(true);
  useEffect(() => {
    void panes.left.open(tab.leftHostId, null);
  }, [panes, tab.leftHostId]);
  useEffect(() => {
    void panes.right.open(tab.rightHostId, firstRight.current ? tab.rightPath : null);
    firstRight.current = false;
  }, [panes, tab.rightHostId, tab.rightPath]);
  useEffect(() => () => {
    panes.left.dispose();
    panes.right.dispose();
    forgetTab(tab.id);
  }, [panes, tab.id]);

  // The channel closing takes the sessions with it.
  useEffect(() => rpc.onStatus((s) => {
    if (s === 'closed') {
      panes.left.lost();
      panes.right.lost();
    }
  }), [panes]);

  // A tab that comes to the front lists again; a broken pane reconnects.
  useEffect(() => {
    if (!active) return;
    panes.left.wake();
    panes.right.wake();
    const onVisible = () => {
      if (document.visibilityState === 'visible') {
        panes.left.wake();
        panes.right.wake();
      }
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => document.removeEventListener('visibilitychange', onVisible);
  }, [active, panes]);

  return { panes, state: { left, right } };
}
