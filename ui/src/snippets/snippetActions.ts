import { app } from '../store';
import { rpc } from '../rpc';
import { createSnippetActions } from './actions';

/** The page's snippet actions over its one store and channel. */
export const snippetActions = createSnippetActions({
  store: app.store,
  call: (method, params) => rpc.call(method, params),
  loadSnippets: () => app.loadSnippets(),
});
