// Which settings page the settings section opens at. A view of another feature (the
// assistant's "Открыть настройки") sets it before it shows the section, so it lives below both.

export type SettingsPageId = 'look' | 'files' | 'hotkeys' | 'assistant' | 'devices' | 'core' | 'logs' | 'about';

let preset: SettingsPageId | null = null;

/** Opens the settings section at a page (the assistant's "Открыть настройки"). The preset is
 *  used once; the next opening starts at "look" again. */
export function presetSettingsPage(page: SettingsPageId): void {
  preset = page;
}

export function takeSettingsPreset(): SettingsPageId {
  const p = preset ?? 'look';
  preset = null;
  return p;
}
