import { useEffect, useRef } from 'react';

type Doc = Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;

/** Runs `run` every `ms` while the page is visible. The next wait starts only when the last run
 *  has ended, so runs never overlap; a hidden page asks nothing, and a page shown again waits one
 *  interval before asking. Returns the stop. */
export function startPoll(run: () => Promise<unknown>, ms: number, doc: Doc = document): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let inFlight = false;
  let stopped = false;
  const schedule = () => {
    if (stopped || timer !== null || inFlight || doc.visibilityState !== 'visible') return;
    timer = setTimeout(fire, ms);
  };
  const fire = () => {
    timer = null;
    if (stopped || doc.visibilityState !== 'visible') return;
    inFlight = true;
    void run()
      .catch(() => undefined)
      .finally(() => {
        inFlight = false;
        schedule();
      });
  };
  const onVisibility = () => {
    if (doc.visibilityState !== 'visible' && timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    schedule();
  };
  doc.addEventListener('visibilitychange', onVisibility);
  schedule();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}

/** `startPoll` for as long as `active` holds and the component is shown; `run` may change
 *  between renders without restarting the wait. */
export function usePoll(active: boolean, ms: number, run: () => Promise<unknown>): void {
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => (active ? startPoll(() => latest.current(), ms) : undefined), [active, ms]);
}
