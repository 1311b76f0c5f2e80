// The settings with the pages other features give them: the assistant's keys and model, and
// this device's sync server. They come with the settings' own code, so opening either page
// draws it at once instead of leaving the page blank while its code is fetched.
import { SETTINGS_SLOTS } from '../settings/slots';
import { AssistantPage } from '../assistant/AssistantPage';
import { DevicesPage } from '../sync/DevicesPage';

export { Settings } from '../settings/Settings';

SETTINGS_SLOTS.assistant = AssistantPage;
SETTINGS_SLOTS.devices = DevicesPage;
