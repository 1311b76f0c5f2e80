import type { ComponentType } from 'react';

/** Settings pages that other features provide: the assistant's keys and model fill
 *  `assistant`, this device's sync server and its other devices fill `devices`. Empty, the
 *  page's place stays blank. */
export const SETTINGS_SLOTS: {
  assistant: ComponentType | null;
  devices: ComponentType | null;
} = {
  assistant: null,
  devices: null,
};
