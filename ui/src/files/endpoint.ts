import type { Call } from '../rpc/methods';
import { RpcError } from '../rpc/errors';
import { errorText } from '../lib/errors';
import { createStore, type Store } from '../store/store';
import { sortEntries, objectsText } from './model';
import { joinPath, parentPath } from './paths';
import type { FileEntry } from './types';

// The model behind one file pane: the local file system of the core's machine, or a host over
// SFTP. It opens its session, lists folders, runs the changing operations and reports each step
// to the files tab's journal. Answers that arrive after the pane closed or reopened are dropped.

export type Tone = 'ok' | 'info' | 'err';

export interface EndpointState {
  isLocal: boolean;
  hostId: string | null;
  /** "local", the SFTP session id, or "pending-{hostId}" while opening. */
  key: string;
  label: string;
  sessionId: string | null;
  path: string;
  entries: FileEntry[];
  /** The folder that the entries belong to. */
  listed: string | null;
  loading: boolean;
  error: string | null;
  authFailed: boolean;
  authBusy: boolean;
  authError: string | null;
}

export const LOCAL_LABEL = 'Этот компьютер';
export const CONNECTION_LOST = 'Соединение прервано';

export function isReady(s: EndpointState): boolean {
  return !s.error && s.path !== '' && (s.isLocal || s.sessionId !== null);
}

export function isBroken(s: EndpointState): boolean {
  return !s.isLocal && s.error !== null && !s.authFailed;
}

/** Whether the pane can go to another folder: it has one and, if remote, a session. A folder
 *  that failed to list (one the user may not read) leaves the way up and home open. */
export function canMove(s: EndpointState): boolean {
  return s.path !== '' && !s.authFailed && (s.isLocal || s.sessionId !== null);
}

export interface EndpointDeps {
  call: Call;
  log: (tone: Tone, text: string) => void;
  hostName: (id: string) => string | undefined;
  /** A folder of this pane's host (null: this computer) was changed by this pane. */
  changed?: (hostId: string | null, folder: string) => void;
}

function initial(hostId: string | null, label: string): EndpointState {
  return {
    isLocal: hostId === null, hostId, key: hostId === null ? 'local' : `pending-${hostId}`, label, sessionId: null, path: '',
    entries: [], listed: null, loading: false, error: null, authFailed: false, authBusy: false, authError: null,
  };
}

export class FileEndpoint {
  readonly store: Store<EndpointState>;
  private generation = 0;
  private login: { username: string; password: string } | null = null;
  private lastVisited: string | null = null;
  private closed = false;
  // The host refused the login: the pane waits for the person instead of dialling again.
  private refused = false;
  // The folder asked for at the last opening, kept for a reopening that found no folder yet.
  private wanted: string | null = null;
  // The start folder the core gave at the opening (one it found readable, else the system's
  // home): home when none is set.
  private startFolder: string | null = null;
  // The last listing started: an older answer that arrives after a newer one is stale.
  private listing = 0;

  constructor(private readonly deps: EndpointDeps, hostId: string | null) {
    this.store = createStore(initial(hostId, this.labelOf(hostId)));
  }

  get state(): EndpointState {
    return this.store.get();
  }

  private labelOf(hostId: string | null): string {
    return hostId === null ? LOCAL_LABEL : (this.deps.hostName(hostId) ?? 'хост удалён');
  }

  private hostParam(): { hostId?: string } {
    const id = this.state.hostId;
    return id === null ? {} : { hostId: id };
  }

  /** Opens the pane on its host (or this machine), in `folder` or else its home. */
  async open(hostId: string | null, folder: string | null): Promise<void> {
    this.closeSession();
    const gen = ++this.generation;
    this.wanted = folder;
    this.lastVisited = null;
    this.closed = false;
    this.store.set({ ...initial(hostId, this.labelOf(hostId)), loading: true, path: '' });
    const { call, log } = this.deps;
    if (hostId === null) {
      try {
        const home = await call('local.home');
        if (gen !== this.generation) return;
        log('ok', 'Свои файлы, сеть не нужна');
        this.startFolder = home.path;
        this.store.set({ path: folder || home.path });
      } catch (err) {
        if (gen !== this.generation) return;
        log('err', `Не подключился: ${errorText(err)}`);
        this.store.set({ loading: false, error: errorText(err) });
        return;
      }
      await this.list();
      return;
    }
    log('info', 'Открываю сеанс sftp…');
    try {
      const params = this.login ? { hostId, ...this.login } : { hostId };
      const r = await call('sftp.open', params);
      if (gen !== this.generation || this.closed) {
        call('sftp.close', { sessionId: r.sessionId }).catch(() => {});
        return;
      }
      const path = folder || r.home;
      this.startFolder = r.home;
      log('ok', `Подключился, открываю ${path}`);
      this.store.set({ sessionId: r.sessionId, key: r.sessionId, path });
    } catch (err) {
      if (gen !== this.generation) return;
      log('err', `Не подключился: ${errorText(err)}`);
      const auth = err instanceof RpcError && err.code === 'auth_failed';
      if (auth) {
        this.login = null;
        this.refused = true;
      }
      this.store.set({ loading: false, error: errorText(err), authFailed: auth, authBusy: false });
      return;
    }
    await this.list();
  }

  /** Reopens in the current folder (after a lost connection). */
  reconnect(): Promise<void> {
    this.refused = false;
    return this.open(this.state.hostId, this.state.path || this.wanted);
  }

  /** The tab became active (or the page visible): a broken pane reconnects by itself, unless
   *  its host refused the login; a working one lists again. */
  wake(): void {
    const s = this.state;
    if (isBroken(s)) {
      if (!this.refused) void this.reconnect();
    } else if (isReady(s)) {
      void this.list();
    }
  }

  private closeSession(): void {
    const sid = this.state.sessionId;
    if (sid) {
      this.deps.call('sftp.close', { sessionId: sid }).catch(() => {});
      this.deps.log('info', 'Сеанс закрыт');
      this.store.set({ sessionId: null });
    }
  }

  /** The pane goes away: its session closes and late answers are dropped. */
  dispose(): void {
    this.closed = true;
    this.generation++;
    this.closeSession();
  }

  /** The channel closed: the session died with it. */
  lost(): void {
    const s = this.state;
    if (s.isLocal || !s.sessionId) return;
    this.generation++;
    this.store.set({ sessionId: null, error: CONNECTION_LOST, loading: false });
  }

  /** Lists again if this pane shows `folder` of `hostId` (the other pane changed it). A listing
   *  already under way may have been read before the change: this one replaces it. */
  relistIfShowing(hostId: string | null, folder: string): void {
    const s = this.state;
    if (s.hostId === hostId && isReady(s) && (s.listed === folder || s.path === folder)) void this.list();
  }

  async list(): Promise<void> {
    const s = this.state;
    if (!s.path || (!s.isLocal && !s.sessionId)) return;
    const gen = this.generation;
    const seq = ++this.listing;
    const folder = s.path;
    this.store.set({ loading: true });
    const { call, log } = this.deps;
    const stale = () => gen !== this.generation || seq !== this.listing || this.state.path !== folder;
    try {
      const r = s.isLocal ? await call('local.list', { path: folder }) : await call('sftp.list', { sessionId: s.sessionId!, path: folder });
      if (stale()) return;
      const entries = sortEntries(r.entries ?? []);
      const where = r.path || folder;
      log('info', `${where} — ${objectsText(entries.length)}`);
      this.store.set({ entries, listed: where, path: where, error: null, loading: false });
      if (where !== this.lastVisited) {
        this.lastVisited = where;
        const p = { ...this.hostParam(), path: where };
        call('places.visit', p).catch(() => {});
        call('home.visit', p).catch(() => {});
      }
    } catch (err) {
      if (stale()) return;
      log('err', `${folder}: ${errorText(err)}`);
      this.store.set({ error: errorText(err), loading: false });
    }
  }

  navigate(path: string): Promise<void> {
    this.store.set({ path, entries: this.state.path === path ? this.state.entries : [], listed: this.state.path === path ? this.state.listed : null });
    return this.list();
  }

  goUp(): Promise<void> {
    return this.navigate(parentPath(this.state.path));
  }

  /** Goes to the pane's home: `saved` (the home set for it) unless the pane stands there now
   *  (it failed to list), else the start folder the core gave. */
  goHome(saved: string | null): Promise<void> {
    const path = this.state.path;
    const target = saved && saved !== path ? saved : this.startFolder;
    return target ? this.navigate(target) : this.list();
  }

  refresh(): Promise<void> {
    return this.list();
  }

  full(name: string): string {
    return joinPath(this.state.path, name);
  }

  private async change(work: () => Promise<unknown>, relist: 'after' | 'always'): Promise<boolean> {
    let ok = true;
    const { hostId, path } = this.state;
    try {
      await work();
    } catch (err) {
      ok = false;
      this.store.set({ error: errorText(err) });
      if (relist === 'after') return false;
    }
    // A batch that stopped half-way changed the folder too.
    this.deps.changed?.(hostId, path);
    // A successful listing clears the error; after a failure the error stays shown.
    if (ok) await this.list();
    else {
      const error = this.state.error;
      await this.list();
      if (error) this.store.set({ error });
    }
    return ok;
  }

  mkdir(name: string): Promise<boolean> {
    const path = this.full(name);
    const s = this.state;
    return this.change(() => (s.isLocal ? this.deps.call('local.mkdir', { path }) : this.deps.call('sftp.mkdir', { sessionId: s.sessionId!, path })), 'after');
  }

  touch(name: string): Promise<boolean> {
    const path = this.full(name);
    const s = this.state;
    return this.change(() => (s.isLocal ? this.deps.call('local.touch', { path }) : this.deps.call('sftp.touch', { sessionId: s.sessionId!, path })), 'after');
  }

  rename(entry: FileEntry, to: string): Promise<boolean> {
    const from = this.full(entry.name);
    const target = this.full(to);
    const s = this.state;
    return this.change(
      () => (s.isLocal ? this.deps.call('local.rename', { from, to: target }) : this.deps.call('sftp.rename', { sessionId: s.sessionId!, from, to: target })),
      'after',
    );
  }

  /** Deletes each in turn (folders with their content) and stops at the first failure. */
  remove(entries: readonly FileEntry[]): Promise<boolean> {
    const s = this.state;
    return this.change(async () => {
      for (const e of entries) {
        const path = this.full(e.name);
        const recursive = e.kind === 'dir';
        if (s.isLocal) await this.deps.call('local.remove', { path, recursive });
        else await this.deps.call('sftp.remove', { sessionId: s.sessionId!, path, recursive });
      }
    }, 'always');
  }

  chmod(entries: readonly FileEntry[], mode: number): Promise<boolean> {
    const s = this.state;
    return this.change(async () => {
      for (const e of entries) await this.deps.call('sftp.chmod', { sessionId: s.sessionId!, path: this.full(e.name), mode });
    }, 'always');
  }

  async readFile(entry: FileEntry): Promise<string> {
    const s = this.state;
    const path = this.full(entry.name);
    const r = s.isLocal ? await this.deps.call('local.readFile', { path }) : await this.deps.call('sftp.readFile', { sessionId: s.sessionId!, path });
    return r.text;
  }

  /** Writes a text file; its failure goes back to the editor. */
  async writeFile(entry: FileEntry, text: string): Promise<void> {
    const s = this.state;
    const path = this.full(entry.name);
    if (s.isLocal) await this.deps.call('local.writeFile', { path, text });
    else await this.deps.call('sftp.writeFile', { sessionId: s.sessionId!, path, text });
    this.deps.changed?.(s.hostId, s.path);
    await this.list();
  }

  async readImage(entry: FileEntry): Promise<string> {
    const s = this.state;
    const path = this.full(entry.name);
    const r = s.isLocal ? await this.deps.call('local.readImage', { path }) : await this.deps.call('sftp.readImage', { sessionId: s.sessionId!, path });
    return r.dataUrl;
  }

  /** "Войти": one-off credentials for this pane, then it opens again. */
  submitAuth(username: string, password: string): Promise<void> {
    this.login = { username, password };
    this.store.set({ authFailed: false, authError: null });
    return this.reconnect();
  }

  dismissAuth(): void {
    this.store.set({ authFailed: false });
  }
}
