import type { ComponentType } from 'react';
import type { Host } from '../rpc/records';

/** Parts of the hosts view that other views provide. The import and export dialog fills
 *  `importExport` (the heading then shows its button); the port-forwards box of a host fills
 *  `forwards` (shown in the detail column of one host that is not FTP); the frame fills `store`,
 *  the top of the side column (where the hosts are kept, with `count` of them). */
export const HOSTS_SLOTS: {
  importExport: ComponentType<{ onClose: () => void }> | null;
  forwards: ComponentType<{ host: Host }> | null;
  store: ComponentType<{ count: number }> | null;
} = {
  importExport: null,
  forwards: null,
  store: null,
};
