import type { ChannelStatus } from '../rpc/client';
import type { CoreProvider } from '../rpc/provider';

export type SectionId = 'hosts' | 'ports' | 'vpn' | 'keys' | 'snippets' | 'settings';

export type View = { kind: 'section'; section: SectionId } | { kind: 'tab'; tabId: string };

export interface User {
  id: string;
  username: string;
}

/** A host as `hosts.list` gives it (the fields the page uses). */
export interface Host {
  id: string;
  name: string;
  hostname: string;
  port: number;
  username: string;
  protocol: 'sftp' | 'ftp';
  authKind: 'password' | 'key' | 'agent';
  keyPath?: string | null;
  group?: string | null;
  tags: string[];
  lastUsedAt?: string | null;
  createdAt?: string | null;
  origin?: string | null;
  originGoneAt?: string | null;
  proxyMode?: 'off' | 'fixed' | 'auto';
  proxyId?: string | null;
  proxyTag?: string | null;
}

export interface HostGroup {
  name: string;
  icon?: string | null;
  color?: string | null;
}

export interface Snippet {
  id: string;
  title: string;
  command: string;
  group?: string | null;
  hotkey?: number | null;
  [key: string]: unknown;
}

export interface Profile {
  id: string;
  title: string;
  kind: 'local' | 'timeweb' | 'server';
  hosts: number;
  syncedAt?: string | null;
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
}

export type Tab = TerminalTab | FilesTab;

export interface AppState {
  status: ChannelStatus;
  provider: CoreProvider | null;
  user: User | null;
  needsBootstrap: boolean;
  authError: string | null;
  authBusy: boolean;
  localFsAvailable: boolean;
  coreOs: string;
  profiles: Profile[];
  profileId: string;
  hosts: Host[];
  hostsLoaded: boolean;
  hostsError: string | null;
  groups: HostGroup[];
  snippets: Snippet[];
  snippetsLoaded: boolean;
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
    profiles: [],
    profileId: 'default',
    hosts: [],
    hostsLoaded: false,
    hostsError: null,
    groups: [],
    snippets: [],
    snippetsLoaded: false,
    view: HOSTS_VIEW,
    prev: HOSTS_VIEW,
    tabs: [],
  };
}
