// The terminal assistant joins the terminal's side panel; its settings page is listed in
// settings/pages.tsx.
import { TERMINAL_SLOTS } from '../terminal/slots';
import { AssistantPanel } from './AssistantPanel';

TERMINAL_SLOTS.assistant = AssistantPanel;
