// The terminal tab with what it takes of the snippets area: the person's snippets (for the
// side panel and the Alt+digit keys), the form that saves a selected command as a snippet and
// the search of the ready-made commands. Fetched with the terminal's own code, so the
// ready-made commands are not parsed before a terminal is first opened.
import { TERMINAL_SLOTS } from '../terminal/slots';
import { snippetsArea } from '../snippets/area';
import { SnippetFormDialog } from '../snippets/SnippetForm';
import { searchCatalog } from '../snippets/catalog/search';

export { TerminalTabView } from '../terminal/TerminalTabView';

TERMINAL_SLOTS.snippets = snippetsArea.store;
TERMINAL_SLOTS.snippetForm = SnippetFormDialog;
TERMINAL_SLOTS.catalog = (query, limit) =>
  searchCatalog(query, limit).map((e) => ({ id: e.id, title: e.title, command: e.command, pack: e.packTitle }));
