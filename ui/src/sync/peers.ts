import { findPeers } from './actions';
import { app } from '../store';
import { SYNC_SLOTS } from './slots';
import type { PeersFound } from './types';

/** Asks the sync server which of the person's devices are online. The core keeps each one
 *  found as a host, so the hosts (and the profiles' counts) are read again afterwards. */
export async function findDevices(): Promise<PeersFound> {
  const found = await findPeers();
  await app.loadProfileData();
  SYNC_SLOTS.devicesFound?.();
  return found;
}
