import { app } from '../store';
import { rpc } from '../rpc';
import { createHostActions } from './actions';

/** The page's host and group actions over its one store and channel. */
export const hostActions = createHostActions({
  store: app.store,
  call: (method, params) => rpc.call(method, params),
  closeTab: (id) => app.closeTab(id),
});
