import type { RawCall, RpcClient } from '../rpc/client';
import type { ResultOf } from '../rpc/methods';
import { RpcError } from '../rpc/errors';
import { chooseProvider, type CoreProvider, type PageSite } from '../rpc/provider';
import { errorText } from '../lib/errors';
import { KEYS } from '../lib/storage';
import { createStore, type Store } from './store';
import {
  HOSTS_VIEW,
  initialState,
  type AppState,
  type FilesTab,
  type SectionId,
  type Tab,
  type TerminalTab,
  type View,
} from './types';

export interface KeyStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
  remove(key: string): void;
}

export interface AppDeps {
  rpc: RpcClient;
  site: () => PageSite;
  keys: KeyStore;
  /** How long the start-up waits for the channel to open. */
  openTimeoutMs?: number;
}

export const CORE_SILENT = 'Ядро не отвечает';
/** The server's answer while its password checks are all taken: worth asking again soon. */
export const HASHING_BUSY = 'сервер занят проверкой паролей, повторите через секунду';
/** How long a sign-in keeps asking a busy server, a second apart, before it shows the answer. */
const BUSY_PATIENCE_MS = 10_000;
const BUSY_PAUSE_MS = 1_000;
const LOCAL_TITLE = 'Этот компьютер';

/** What an area (hosts, snippets, profiles…) gives the session. The app calls these at the
 *  session's turns, so an area joins with one `app.addArea(...)` and no other file changes. */
export interface Area {
  /** Gives a new connection what the area set on the old one (the current profile). Runs on
   *  every (re)connection after the sign-in, in the order the areas were added, with the
   *  restore's own call: the views' calls wait until it is done. */
  restore?(call: RawCall): Promise<void>;
  /** Loads the area's lists after a sign-in; a failure stays in the area. */
  load?(): Promise<void>;
  /** Forgets the area's data: the session ended (sign-out, another core). */
  reset?(): void;
  /** The data belongs to the current profile: a switch of profile forgets it and loads it
   *  again. */
  perProfile?: boolean;
  /** The name of a host, for the titles of tabs; only the area that holds hosts answers. */
  hostName?(id: string): string | undefined;
}

function sameView(a: View, b: View): boolean {
  if (a.kind === 'section' && b.kind === 'section') return a.section === b.section;
  if (a.kind === 'tab' && b.kind === 'tab') return a.tabId === b.tabId;
  return false;
}

/** Title of a files tab: both sides local → "Этот компьютер", else "{left} ↔ {right}". */
export function filesTitle(left: string | null, right: string | null, hostName: (id: string) => string | undefined): string {
  if (left === null && right === null) return LOCAL_TITLE;
  const side = (id: string | null) => (id === null ? 'Локальный' : (hostName(id) ?? 'хост удалён'));
  return `${side(left)} ↔ ${side(right)}`;
}

/** The application: its one store and the actions that change it. Created once for the page
 *  (see `app` in ./index.ts); tests create their own with a fake channel. */
export function createApp(deps: AppDeps) {
  const { rpc, keys } = deps;
  const store: Store<AppState> = createStore(initialState());
  const openTimeout = deps.openTimeoutMs ?? 10_000;
  let tabCounter = 0;
  let booted = false;
  const areas: Area[] = [];

  function addArea(area: Area): void {
    areas.push(area);
  }

  const hostName = (id: string) => {
    for (const a of areas) {
      const name = a.hostName?.(id);
      if (name !== undefined) return name;
    }
    return undefined;
  };

  const tokenKey = (p: CoreProvider) => KEYS.token(p.url);

  // ---- loading -------------------------------------------------------------------------------

  async function loadLocal(): Promise<void> {
    try {
      const r = await rpc.call('local.available');
      store.set({ localFsAvailable: r?.available === true, coreOs: typeof r?.os === 'string' ? r.os : '' });
    } catch {
      store.set({ localFsAvailable: false, coreOs: '' });
    }
  }

  async function loadLists(): Promise<void> {
    // Whether this machine's files are there is known before the host cards show: a files
    // tab opened from a card at once would otherwise put the host on both sides.
    await loadLocal();
    for (const a of areas) await a.load?.();
  }

  /** What follows a sign-in: what the connection must be given back first (the profile, which
   *  the lists depend on), then the lists. */
  async function afterSignIn(call: RawCall = rpc.call.bind(rpc)): Promise<void> {
    for (const a of areas) await a.restore?.(call);
    void loadLists();
  }

  /** The areas whose data belong to the current profile forget it (a switch of profile). */
  function dropProfileData(): void {
    for (const a of areas) if (a.perProfile) a.reset?.();
  }

  /** ... and load it again for the new one. */
  async function loadProfileData(): Promise<void> {
    for (const a of areas) if (a.perProfile) await a.load?.();
  }

  // ---- connection restore ---------------------------------------------------------------------

  /** Runs on every open of the socket before anything else may use it. A new socket is a new
   *  connection object on the core, which knows neither the signed-in user (remote core) nor
   *  the chosen profile, so both are given back here before the views' calls go out. */
  async function restore(call: RawCall): Promise<void> {
    const provider = store.get().provider;
    if (!provider) return;
    let status: ResultOf<'auth.status'>;
    try {
      status = (await call('auth.status')) ?? {};
    } catch {
      return;
    }
    if (provider.kind === 'local') {
      if (!status.user) {
        store.set({ user: null });
        return;
      }
      store.set({ user: status.user });
      await afterSignIn(call);
      return;
    }
    if (status.initialized === false) {
      store.set({ needsBootstrap: true, user: null });
      return;
    }
    store.set({ needsBootstrap: false });
    const token = keys.read(tokenKey(provider));
    if (!token) {
      store.set({ user: null });
      return;
    }
    try {
      const r = await call('auth.resume', { token });
      store.set({ user: r.user });
    } catch (err) {
      if (err instanceof RpcError && err.code === 'disconnected') return;
      keys.remove(tokenKey(provider));
      store.set({ user: null });
      return;
    }
    await afterSignIn(call);
  }

  function waitOpen(): Promise<boolean> {
    return new Promise((resolve) => {
      let done = false;
      let unsubscribe: (() => void) | null = null;
      const finish = (ok: boolean) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        unsubscribe?.();
        resolve(ok);
      };
      const timer = setTimeout(() => finish(false), openTimeout);
      unsubscribe = rpc.onStatus((s) => {
        if (s === 'open') finish(true);
      });
      if (done) unsubscribe();
    });
  }

  // ---- sign-in actions ------------------------------------------------------------------------

  /** Forgets the session: the app's part is given back to be set with the rest. */
  function resetSession(): Partial<AppState> {
    for (const a of areas) a.reset?.();
    return {
      user: null,
      authError: null,
      profileId: 'default',
      tabs: [],
      view: HOSTS_VIEW,
      prev: HOSTS_VIEW,
    };
  }

  /** The start-up sequence for one core. Resolves with an error text when the core stayed
   *  silent; the client keeps reconnecting by itself and the gate follows the channel status. */
  async function useProvider(provider: CoreProvider): Promise<string | null> {
    store.set({ ...resetSession(), provider, needsBootstrap: false });
    const token = provider.kind === 'remote' ? keys.read(tokenKey(provider)) : provider.token;
    rpc.connect(provider.url, provider.token ?? token);
    const opened = await waitOpen();
    return opened ? null : CORE_SILENT;
  }

  function boot(): Promise<string | null> {
    if (!booted) {
      booted = true;
      rpc.setRestorer(restore);
      rpc.onStatus((status) => {
        if (status === 'closed') {
          // The shells died with the connection.
          store.set((s) => ({
            status,
            tabs: s.tabs.map((t) => (t.kind === 'terminal' ? { ...t, state: 'closed' as const, sessionId: null } : t)),
          }));
        } else {
          store.set({ status });
        }
      });
    }
    const provider = chooseProvider(deps.site());
    if (!provider) return Promise.resolve(null);
    return useProvider(provider);
  }

  async function signIn(
    method: 'auth.login' | 'auth.bootstrap',
    params: { username: string; password: string; code?: string; word?: string },
  ): Promise<void> {
    const provider = store.get().provider;
    if (!provider) return;
    store.set({ authBusy: true, authError: null });
    try {
      // A busy server asks to come back in a second; the person sees its answer only when
      // it stays busy for a while.
      const giveUp = Date.now() + BUSY_PATIENCE_MS;
      const ask = async (): Promise<ResultOf<'auth.login'>> => {
        for (;;) {
          try {
            return await rpc.call(method, params);
          } catch (err) {
            if (errorText(err) !== HASHING_BUSY || Date.now() + BUSY_PAUSE_MS > giveUp) throw err;
            await new Promise((resolve) => setTimeout(resolve, BUSY_PAUSE_MS));
          }
        }
      };
      const r = await ask();
      keys.write(tokenKey(provider), r.token);
      store.set({ user: r.user, needsBootstrap: false });
      void afterSignIn();
    } catch (err) {
      store.set({ authError: errorText(err) });
    } finally {
      store.set({ authBusy: false });
    }
  }

  /** The code and the word are sent only when given. */
  const login = (username: string, password: string, code = '') =>
    signIn('auth.login', { username, password, ...(code ? { code } : {}) });
  const bootstrap = (username: string, password: string, word = '') =>
    signIn('auth.bootstrap', { username, password, ...(word ? { word } : {}) });

  async function logout(): Promise<void> {
    const provider = store.get().provider;
    if (!provider) return;
    keys.remove(tokenKey(provider));
    rpc.disconnect();
    store.set(resetSession());
    await useProvider(provider);
  }

  // ---- navigation -----------------------------------------------------------------------------

  function setView(view: View): void {
    store.set((s) => (sameView(s.view, view) ? {} : { view, prev: s.view }));
  }

  function show(section: SectionId): void {
    setView({ kind: 'section', section });
  }

  function back(): void {
    const s = store.get();
    const prev = s.prev;
    const target = prev.kind === 'tab' && !s.tabs.some((t) => t.id === prev.tabId) ? HOSTS_VIEW : prev;
    setView(target);
  }

  function focusTab(id: string): void {
    if (store.get().tabs.some((t) => t.id === id)) setView({ kind: 'tab', tabId: id });
  }

  function addTab(tab: Tab): string {
    store.set((s) => ({ tabs: [...s.tabs, tab] }));
    setView({ kind: 'tab', tabId: tab.id });
    return tab.id;
  }

  const nextTabId = () => `tab-${++tabCounter}`;

  function openTerminal(host: { id: string; name: string }, folder?: string | null): string {
    const tab: TerminalTab = {
      id: nextTabId(), kind: 'terminal', hostId: host.id, title: host.name,
      sessionId: null, state: 'connecting', error: null, cwd: folder ?? null,
    };
    return addTab(tab);
  }

  function openLocalTerminal(): string {
    const tab: TerminalTab = {
      id: nextTabId(), kind: 'terminal', hostId: null, title: LOCAL_TITLE,
      sessionId: null, state: 'connecting', error: null, cwd: null,
    };
    return addTab(tab);
  }

  function openFiles(host: { id: string }, folder?: string | null, note?: string | null): string {
    // A core on another machine has no files of this one: the other side shows the same host
    // instead of a pane that can only fail (its picker says why this computer is not offered).
    const left = store.get().localFsAvailable ? null : host.id;
    const tab: FilesTab = {
      id: nextTabId(), kind: 'files', leftHostId: left, rightHostId: host.id, rightPath: folder ?? null,
      title: filesTitle(left, host.id, hostName), ...(note ? { note } : {}),
    };
    return addTab(tab);
  }

  function openLocalFiles(): string {
    const tab: FilesTab = {
      id: nextTabId(), kind: 'files', leftHostId: null, rightHostId: null, rightPath: null, title: LOCAL_TITLE,
    };
    return addTab(tab);
  }

  function setFilesSide(tabId: string, side: 'left' | 'right', hostId: string | null): void {
    store.set((s) => ({
      tabs: s.tabs.map((t) => {
        if (t.id !== tabId || t.kind !== 'files') return t;
        const next = side === 'left' ? { ...t, leftHostId: hostId } : { ...t, rightHostId: hostId };
        return { ...next, title: filesTitle(next.leftHostId, next.rightHostId, hostName) };
      }),
    }));
  }

  function dropFilesNote(tabId: string): void {
    store.set((s) => ({ tabs: s.tabs.map((t) => (t.id === tabId && t.kind === 'files' ? { ...t, note: null } : t)) }));
  }

  function closeTab(id: string): void {
    const s = store.get();
    const index = s.tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const tab = s.tabs[index] as Tab;
    if (tab.kind === 'terminal' && tab.sessionId) {
      rpc.call('shell.close', { sessionId: tab.sessionId }).catch(() => {});
    }
    const tabs = s.tabs.filter((t) => t.id !== id);
    const shown = s.view.kind === 'tab' && s.view.tabId === id;
    if (!shown) {
      store.set({ tabs });
      return;
    }
    const next = tabs[index] ?? tabs[index - 1];
    store.set({ tabs, view: next ? { kind: 'tab', tabId: next.id } : HOSTS_VIEW, prev: s.view });
  }

  function patchTerminal(id: string, fields: Partial<Omit<TerminalTab, 'id' | 'kind'>>): void {
    store.set((s) => ({
      tabs: s.tabs.map((t) => (t.id === id && t.kind === 'terminal' ? { ...t, ...fields } : t)),
    }));
  }

  return {
    store,
    addArea,
    boot,
    useProvider,
    login,
    bootstrap,
    logout,
    loadLocal,
    dropProfileData,
    loadProfileData,
    show,
    back,
    focusTab,
    openTerminal,
    openLocalTerminal,
    openFiles,
    openLocalFiles,
    setFilesSide,
    dropFilesNote,
    closeTab,
    patchTerminal,
  };
}

export type App = ReturnType<typeof createApp>;
