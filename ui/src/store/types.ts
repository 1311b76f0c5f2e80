import type { ChannelStatus } from '../rpc/client';
import type { CoreProvider } from '../rpc/provider';

export type SectionId = 'hosts' | 'ports' | 'vpn' | 'keys' | 'snippets' | 'settings';

export type View = { kind: 'section'; section: SectionId } | { kind: 'tab'; tabId: string };

export interface User {
  id: string;
  username: string;
}

export type TerminalState = 'connecting' | 'ready' | 'closed' | 'error';

export interface TerminalTab {
  id: string;
  kind: 'terminal';
  /** None for the local shell. */
  hostId: string | null;
  title: string;
  sessionId: string | null;
  state: TerminalState;
  error: string | null;
  /** Folder to change into after opening. */
  cwd: string | null;
}

export interface FilesTab {
  id: string;
  kind: 'files';
  title: string;
  /** A host id, or null for the file system of the machine the core runs on. */
  leftHostId: string | null;
  rightHostId: string | null;
  rightPath: string | null;
  /** One line on why the tab opened where it did, until the person puts it away. */
  note?: string | null;
}

export type Tab = TerminalTab | FilesTab;

/** What the frame gives the view of one tab: the tab's record and whether it is the one shown. */
export interface TabViewProps<T> {
  tab: T;
  active: boolean;
}

/** What the whole page shares: the channel, who is signed in, the current profile and the
 *  view with its tabs. Each area keeps its own data in a store of its folder. */
export interface AppState {
  status: ChannelStatus;
  provider: CoreProvider | null;
  user: User | null;
  needsBootstrap: boolean;
  authError: string | null;
  authBusy: boolean;
  localFsAvailable: boolean;
  coreOs: string;
  profileId: string;
  view: View;
  prev: View;
  tabs: Tab[];
}

export const HOSTS_VIEW: View = { kind: 'section', section: 'hosts' };

export function initialState(): AppState {
  return {
    status: 'idle',
    provider: null,
    user: null,
    needsBootstrap: false,
    authError: null,
    authBusy: false,
    localFsAvailable: false,
    coreOs: '',
    profileId: 'default',
    view: HOSTS_VIEW,
    prev: HOSTS_VIEW,
    tabs: [],
  };
}
