/** What the sync hands to other features. `devicesFound` runs after a search for the
 *  person's own devices: the core keeps each one found as a host, so the frame has the
 *  profiles read their host counts again. */
export const SYNC_SLOTS: {
  devicesFound: (() => void) | null;
} = {
  devicesFound: null,
};
