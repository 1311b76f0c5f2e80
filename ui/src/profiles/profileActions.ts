import { app } from '../store';
import { rpc } from '../rpc';
import { createProfileActions } from './actions';

/** The page's profile actions over its one store and channel. */
export const profileActions = createProfileActions({
  store: app.store,
  call: (method, params) => rpc.call(method, params),
  closeTab: (id) => app.closeTab(id),
  showHosts: () => app.show('hosts'),
  loadHosts: () => app.loadHosts(),
  loadProfiles: () => app.loadProfiles(),
});
