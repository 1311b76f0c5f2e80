import { errorText } from '../lib/errors';
import type { Call } from '../rpc/methods';
import type { App } from '../store/app';
import { createStore } from '../store/store';
import { createHostActions } from './actions';
import { initialHosts } from '../store/hosts';

export { initialHosts, type HostsState } from '../store/hosts';

/** The hosts area joined to the app: its store, how it loads after a sign-in and after a
 *  switch of profile, and the actions that change hosts and groups. */
export function createHostsArea(app: Pick<App, 'store' | 'closeTab' | 'addArea'>, call: Call) {
  const store = createStore(initialHosts());

  async function load(): Promise<void> {
    try {
      const [hosts, groups] = await Promise.all([call('hosts.list'), call('groups.list')]);
      store.set({ hosts: hosts ?? [], groups: groups ?? [], hostsLoaded: true, hostsError: null });
    } catch (err) {
      store.set({ hostsError: errorText(err), hostsLoaded: true });
    }
  }

  const area = {
    store,
    load,
    reset: () => store.set(initialHosts()),
    perProfile: true,
    hostName: (id: string) => store.get().hosts.find((h) => h.id === id)?.name,
    ...createHostActions({ store, call, tabs: () => app.store.get().tabs, closeTab: (id) => app.closeTab(id) }),
  };
  app.addArea(area);
  return area;
}

export type HostsArea = ReturnType<typeof createHostsArea>;
