import { useCallback, useState } from 'react';
import { errorText } from '../lib/errors';

/** A step the person started (a submit, a save, a move) that may fail. */
export interface Action {
  /** The step is running. */
  busy: boolean;
  /** The last failure, as the text to show; cleared when the next run starts. */
  error: string | null;
  /** Runs the step and resolves true when it succeeded. With `done`, a success calls it and
   *  the action stays busy: `done` closes the form, which must not turn usable again on its
   *  way out. Without it, `busy` ends either way. */
  run(work: () => Promise<unknown>, done?: () => void): Promise<boolean>;
  /** Shows a failure that happened outside `run` (such as the form's first read). */
  fail(err: unknown): void;
}

/** The busy flag and the error text of a submit, the same way in every view. */
export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async (work: () => Promise<unknown>, done?: () => void): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
      return false;
    }
    if (done) done();
    else setBusy(false);
    return true;
  }, []);
  const fail = useCallback((err: unknown) => setError(errorText(err)), []);
  return { busy, error, run, fail };
}
