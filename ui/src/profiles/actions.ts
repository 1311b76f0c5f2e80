import type { Call } from '../rpc/methods';
import type { Store } from '../store/store';
import type { AppState } from '../store/types';
import type { ProfilesState } from './store';
import type { Profile } from './types';
import type { CloudKind } from '../lib/cloud';
import { isEnrolment, type Enrolment, type ServerProfileParams } from '../rpc/records';

export interface ProfileActionDeps {
  /** The list of profiles. */
  store: Store<ProfilesState>;
  /** The app's: the current profile and the tabs. */
  session: Store<AppState>;
  call: Call;
  closeTab: (id: string) => void;
  showHosts: () => void;
  /** Forgets the lists of the current profile (hosts, groups…). */
  dropProfileData: () => void;
  /** Loads the lists of the current profile. */
  loadProfileData: () => Promise<void>;
  loadProfiles: () => Promise<void>;
}

export const DEFAULT_PROFILE = 'default';

/** The profile actions. */
export function createProfileActions(d: ProfileActionDeps) {
  const { store, session, call } = d;

  /** The sessions of every tab belong to the old profile's hosts, so all tabs close. */
  async function useProfile(id: string): Promise<void> {
    if (session.get().profileId === id) return;
    await call('profiles.use', { id });
    for (const t of session.get().tabs) d.closeTab(t.id);
    session.set({ profileId: id, tabs: [] });
    d.dropProfileData();
    d.showHosts();
    await d.loadProfileData();
    await d.loadProfiles();
  }

  async function syncProfile(id: string): Promise<void> {
    await call('profiles.sync', { id });
    await d.loadProfiles();
    if (session.get().profileId === id) await d.loadProfileData();
  }

  async function deleteProfile(id: string): Promise<void> {
    if (session.get().profileId === id) await useProfile(DEFAULT_PROFILE);
    await call('profiles.delete', { id });
    await d.loadProfiles();
  }

  /** A new local profile, which then becomes the current one. */
  async function createLocalProfile(title: string): Promise<Profile> {
    const profile = await call('profiles.create', { kind: 'local', title });
    await d.loadProfiles();
    await useProfile(profile.id);
    return profile;
  }

  /** A profile fed by a cloud account: the core checks the token and imports the servers;
   *  the new profile then becomes the current one. */
  async function createCloudProfile(kind: CloudKind, title: string, token: string): Promise<Profile> {
    const profile = await call('profiles.create', { kind, title, token });
    await d.loadProfiles();
    await useProfile(profile.id);
    return profile;
  }

  /** A profile kept on a sync server. A fresh account answers with its second factor's
   *  enrolment instead, and nothing is made until the call comes again with the code; a
   *  profile made becomes the current one. */
  async function createServerProfile(params: ServerProfileParams): Promise<Profile | Enrolment> {
    const answer = await call('profiles.serverConnect', params);
    if (isEnrolment(answer)) return answer;
    await d.loadProfiles();
    await useProfile(answer.id);
    return answer;
  }

  async function renameProfile(id: string, title: string): Promise<Profile> {
    const profile = await call('profiles.rename', { id, title });
    store.set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? profile : p)) }));
    return profile;
  }

  /** What a cloud token would bring: counts only, nothing is stored. */
  const probeToken = (token: string) => call('profiles.probe', { token });

  return { probeToken, useProfile, syncProfile, deleteProfile, createLocalProfile, createCloudProfile, createServerProfile, renameProfile };
}

export type ProfileActions = ReturnType<typeof createProfileActions>;
