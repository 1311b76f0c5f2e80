// The terminal assistant joins the terminal's side panel; its settings page is listed in
// settings/pages.tsx. Its code is fetched when a terminal first shows the panel.
import { lazyView } from '../base';
import { TERMINAL_SLOTS } from '../terminal/slots';

TERMINAL_SLOTS.assistant = lazyView(() => import('./AssistantPanel').then((m) => m.AssistantPanel));
