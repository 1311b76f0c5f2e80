import type { Store } from '../store/store';
import type { AppState, Profile } from '../store/types';
import type { Call } from '../hosts/actions';

export interface ProfileActionDeps {
  store: Store<AppState>;
  call: Call;
  closeTab: (id: string) => void;
  showHosts: () => void;
  loadHosts: () => Promise<void>;
  loadProfiles: () => Promise<void>;
}

export const DEFAULT_PROFILE = 'default';

/** The store's profile actions. */
export function createProfileActions(d: ProfileActionDeps) {
  const { store, call } = d;

  /** The sessions of every tab belong to the old profile's hosts, so all tabs close. */
  async function useProfile(id: string): Promise<void> {
    if (store.get().profileId === id) return;
    await call('profiles.use', { id });
    for (const t of store.get().tabs) d.closeTab(t.id);
    store.set({ profileId: id, hosts: [], groups: [], hostsLoaded: false, hostsError: null, tabs: [] });
    d.showHosts();
    await d.loadHosts();
    await d.loadProfiles();
  }

  async function syncProfile(id: string): Promise<void> {
    await call('profiles.sync', { id });
    await d.loadProfiles();
    if (store.get().profileId === id) await d.loadHosts();
  }

  async function deleteProfile(id: string): Promise<void> {
    if (store.get().profileId === id) await useProfile(DEFAULT_PROFILE);
    await call('profiles.delete', { id });
    await d.loadProfiles();
  }

  /** A new local profile, which then becomes the current one. */
  async function createLocalProfile(title: string): Promise<Profile> {
    const profile = await call<Profile>('profiles.create', { kind: 'local', title });
    await d.loadProfiles();
    await useProfile(profile.id);
    return profile;
  }

  async function renameProfile(id: string, title: string): Promise<Profile> {
    const profile = await call<Profile>('profiles.rename', { id, title });
    store.set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? profile : p)) }));
    return profile;
  }

  return { useProfile, syncProfile, deleteProfile, createLocalProfile, renameProfile };
}

export type ProfileActions = ReturnType<typeof createProfileActions>;
