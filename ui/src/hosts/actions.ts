import type { Call } from '../rpc/methods';
import type { Store } from '../store/store';
import type { Tab } from '../store/types';
import { groupLook, inputFrom, type HostInput } from './model';
import type { HostsState } from './store';
import type { Host, HostGroup } from '../rpc/records';

export interface HostActionDeps {
  store: Store<HostsState>;
  call: Call;
  /** The open tabs. */
  tabs: () => readonly Tab[];
  /** Closes a tab and the shell behind it. */
  closeTab: (id: string) => void;
}

/** The host and group actions. */
export function createHostActions({ store, call, tabs, closeTab }: HostActionDeps) {
  async function createHost(input: HostInput): Promise<Host> {
    const host = await call('hosts.create', input);
    store.set((s) => ({ hosts: [...s.hosts, host] }));
    return host;
  }

  async function updateHost(id: string, input: HostInput): Promise<Host> {
    const host = await call('hosts.update', { id, ...input });
    store.set((s) => ({ hosts: s.hosts.map((h) => (h.id === id ? host : h)) }));
    return host;
  }

  async function deleteHost(id: string): Promise<void> {
    await call('hosts.delete', { id });
    for (const t of tabs()) {
      if (t.kind === 'terminal' && t.hostId === id) closeTab(t.id);
    }
    store.set((st) => ({ hosts: st.hosts.filter((h) => h.id !== id) }));
  }

  async function saveHostPassword(id: string, username: string, password: string): Promise<Host> {
    const host = store.get().hosts.find((h) => h.id === id);
    if (!host) throw new Error('хост удалён');
    return updateHost(id, inputFrom(host, { username, authKind: 'password', password }));
  }

  /** Moves hosts one after another; none removes their group. */
  async function setHostsGroup(ids: readonly string[], group: string | null): Promise<void> {
    for (const id of ids) {
      const host = store.get().hosts.find((h) => h.id === id);
      if (host) await updateHost(id, inputFrom(host, { group }));
    }
  }

  const hostsOf = (name: string) => store.get().hosts.filter((h) => h.group === name).map((h) => h.id);

  /** The look moves first, so the hosts arrive in a group that already looks like the old one. */
  async function renameGroup(from: string, to: string): Promise<void> {
    const look = groupLook(from, store.get().groups);
    const saved = await call('groups.save', { name: to, icon: look.icon, color: look.color });
    await call('groups.delete', { name: from });
    store.set((s) => ({ groups: [...s.groups.filter((g) => g.name !== from && g.name !== saved.name), saved] }));
    await setHostsGroup(hostsOf(from), to);
  }

  async function removeGroup(name: string): Promise<void> {
    await setHostsGroup(hostsOf(name), null);
    await call('groups.delete', { name });
    store.set((s) => ({ groups: s.groups.filter((g) => g.name !== name) }));
  }

  async function saveGroupLook(look: HostGroup): Promise<HostGroup> {
    const saved = await call('groups.save', { name: look.name, icon: look.icon, color: look.color });
    store.set((s) => {
      const at = s.groups.findIndex((g) => g.name === saved.name);
      return { groups: at >= 0 ? s.groups.map((g, i) => (i === at ? saved : g)) : [...s.groups, saved] };
    });
    return saved;
  }

  /** The stored password and passphrase of a host, for its form. */
  const revealSecrets = (id: string) => call('hosts.reveal', { id });
  /** The proxies a host may go through. */
  const listProxies = () => call('proxy.list');

  return { revealSecrets, listProxies, createHost, updateHost, deleteHost, saveHostPassword, setHostsGroup, renameGroup, removeGroup, saveGroupLook };
}

export type HostActions = ReturnType<typeof createHostActions>;
