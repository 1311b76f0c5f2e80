import type { Call } from '../rpc/methods';
import type { App } from '../store/app';
import { createStore } from '../store/store';
import type { ForwardInput, ForwardRule } from './model';

/** The port-forward rules of the current profile with their live state; null before the first
 *  answer. */
export interface PortsState {
  rules: ForwardRule[] | null;
}

/** The forwards area: the rules are read when a view that shows them opens (not after every
 *  sign-in), read again while forwards run, and forgotten with the profile. */
export function createPortsArea(app: Pick<App, 'addArea'>, call: Call) {
  const store = createStore<PortsState>({ rules: null });

  async function read(): Promise<ForwardRule[]> {
    const rules = (await call('forwards.list')) ?? [];
    store.set({ rules });
    return rules;
  }

  /** The answer of a start or stop replaces its rule. */
  function replace(rule: ForwardRule): void {
    store.set((s) => ({ rules: (s.rules ?? []).map((r) => (r.id === rule.id ? rule : r)) }));
  }

  async function toggle(rule: ForwardRule): Promise<ForwardRule> {
    const next = await call(rule.running ? 'forwards.stop' : 'forwards.start', { id: rule.id });
    replace(next);
    return next;
  }

  async function save(input: ForwardInput): Promise<ForwardRule> {
    const saved = await call('forwards.save', input);
    await read();
    return saved;
  }

  async function remove(id: string): Promise<void> {
    await call('forwards.delete', { id });
    await read();
  }

  const area = {
    store,
    read,
    toggle,
    save,
    remove,
    reset: () => store.set({ rules: null }),
    perProfile: true,
  };
  app.addArea(area);
  return area;
}

export type PortsArea = ReturnType<typeof createPortsArea>;
