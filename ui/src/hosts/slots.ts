import type { ComponentType } from 'react';
import type { Host } from '../rpc/records';

/** Parts of the hosts view that other views provide. The import and export dialog fills
 *  `importExport` (the heading then shows its button); the port-forwards box of a host fills
 *  `forwards` (shown in the detail column of one host that is not FTP). */
export const HOSTS_SLOTS: {
  importExport: ComponentType<{ onClose: () => void }> | null;
  forwards: ComponentType<{ host: Host }> | null;
} = {
  importExport: null,
  forwards: null,
};
