import { app } from '../store';
import { rpc } from '../rpc';
import { useSelector } from '../store/store';
import { createProfilesArea, type ProfilesState } from './store';

/** The page's profiles area over its one app and channel. */
export const profilesArea = createProfilesArea(app, rpc.call.bind(rpc));

/** Reads a slice of the profiles area and re-renders when it changes. */
export function useProfiles<S>(selector: (s: ProfilesState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(profilesArea.store, selector, isEqual);
}

/** The current profile, when the list knows it. */
export function useCurrentProfile() {
  const id = useSelector(app.store, (s) => s.profileId);
  return useProfiles((s) => s.profiles.find((p) => p.id === id));
}
