import { app } from '../store';
import { rpc } from '../rpc';
import { provideHostList } from '../store/hosts';
import { createHostsArea } from './store';

/** The page's hosts area over its one app and channel; the other features read it as the
 *  shared host list (store/hosts.ts). */
export const hostsArea = createHostsArea(app, rpc.call.bind(rpc));
provideHostList(hostsArea);

export { hostInView, useHosts } from '../store/hosts';
