import type { RawCall } from '../rpc/client';
import type { Call } from '../rpc/methods';
import type { App } from '../store/app';
import { createStore } from '../store/store';
import { createProfileActions } from './actions';
import type { Profile } from './types';

/** The profiles the switcher offers; which one is current is the app's (`profileId`). */
export interface ProfilesState {
  profiles: Profile[];
}

/** The profiles area joined to the app. Its restore runs before the lists load on every
 *  (re)connection: asking for the list also sets the connection's profile on the core. */
export function createProfilesArea(
  app: Pick<App, 'store' | 'closeTab' | 'show' | 'addArea' | 'dropProfileData' | 'loadProfileData'>,
  call: Call,
) {
  const store = createStore<ProfilesState>({ profiles: [] });

  async function load(via: RawCall = call): Promise<void> {
    try {
      const r = await via('profiles.list');
      store.set({ profiles: r?.profiles ?? [] });
      app.store.set((s) => ({ profileId: r?.current ?? s.profileId }));
    } catch {
      /* a background load; the switcher keeps what it had */
    }
  }

  const refresh = () => load();
  const area = {
    store,
    restore: load,
    reset: () => store.set({ profiles: [] }),
    /** Reads the list again (host counts change with every host saved). */
    refresh,
    ...createProfileActions({
      store,
      session: app.store,
      call,
      closeTab: (id) => app.closeTab(id),
      showHosts: () => app.show('hosts'),
      dropProfileData: () => app.dropProfileData(),
      loadProfileData: () => app.loadProfileData(),
      loadProfiles: refresh,
    }),
  };
  app.addArea(area);
  return area;
}

export type ProfilesArea = ReturnType<typeof createProfilesArea>;
