import type { ComponentType } from 'react';

/** Parts of the network view that other views provide. The proxy shop's box (balance, token,
 *  import of bought proxies) fills `shop`: it is shown at the top of the inventory and calls
 *  `onChanged` after an import so the list is read again. Empty, the inventory shows only
 *  the profile's own proxies. */
export const NETWORK_SLOTS: {
  shop: ComponentType<{ onChanged: () => void }> | null;
} = {
  shop: null,
};
