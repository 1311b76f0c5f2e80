import { useCallback, useEffect, useRef, useState } from 'react';
import { tunnelState } from './actions';
import { useAction, type Action } from '../base';
import type { TunnelState } from './types';

/** The part every sub-view shares: one action at a time (its buttons wait, its failure is the
 *  sub-view's alert) and its lists read when it opens and again after each change. */
export function useSubview<T>(read: () => Promise<T>, initial: T): {
  data: T;
  loaded: boolean;
  action: Action;
  /** Runs a change, then reads the lists again (also after a failure: the core may have done part). */
  change: (work: () => Promise<unknown>) => Promise<boolean>;
  reload: () => Promise<void>;
} {
  const [data, setData] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  const action = useAction();
  const readRef = useRef(read);
  readRef.current = read;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const reload = useCallback(async () => {
    try {
      const next = await readRef.current();
      if (alive.current) setData(next);
    } catch (err) {
      // The lists keep their last content.
      if (alive.current) action.fail(err);
    } finally {
      if (alive.current) setLoaded(true);
    }
  }, [action.fail]);
  useEffect(() => {
    void reload();
  }, [reload]);
  const change = useCallback(
    async (work: () => Promise<unknown>) => {
      const ok = await action.run(work);
      await reload();
      return ok;
    },
    [action.run, reload],
  );
  return { data, loaded, action, change, reload };
}

/** The running tunnel, none when the core cannot say. */
export async function tunnelNow(): Promise<TunnelState | null> {
  return (await tunnelState()) ?? null;
}
