import type { EventRoute, ServerEvent } from '../rpc/client';
import type { Call, ParamsOf } from '../rpc/methods';
import { RpcError } from '../rpc/errors';
import { bytesToBase64, textToBase64 } from '../lib/base64';
import { errorText } from '../lib/errors';
import type { TerminalState, TerminalTab } from '../store/types';
import { cleanText, cursorRow, logicalLineStart, readLogicalLine, rowsText, tailText, type BufferLike } from './bufferText';
import { changeFolderCommand, exitLine, failureLine, folderQuery, pasteData, traceLine } from './lines';
import { commandFromLine, promptBack, promptMark, reportedFolder } from './prompt';
import { OutputPump } from './output';
import { DecodePool, decodeFresh } from './decode';

/** The parts of the terminal widget a session drives; the browser widget and the headless one
 *  used in tests both have them. */
export interface TermLike {
  readonly cols: number;
  readonly rows: number;
  /** The screen shown now, and the two screens by name: the normal one with the shell's lines
   *  and the alternate one of full-screen programs. */
  readonly buffer: { readonly active: BufferLike; readonly normal: BufferLike; readonly alternate: BufferLike };
  readonly modes: { readonly bracketedPasteMode: boolean };
  write(data: string | Uint8Array, callback?: () => void): void;
  onWriteParsed(listener: () => void): { dispose(): void };
  /** A mark on the normal screen's row `cursorYOffset` rows from the cursor's: it follows its
   *  row when a full scrollback drops rows from the top, and is disposed with the row. None
   *  while the alternate screen is shown. */
  registerMarker(cursorYOffset?: number): RowMarker | undefined;
  /** Handlers of the escape sequences programs send; absent in some tests. */
  readonly parser?: { registerOscHandler(ident: number, callback: (data: string) => boolean): { dispose(): void } };
}

export interface RowMarker {
  /** The row now; -1 once disposed. */
  readonly line: number;
  readonly isDisposed: boolean;
  dispose(): void;
}

/** The channel to the core, as the session uses it. */
export interface Channel {
  call: Call;
  route(names: readonly string[], key: string, callback: (ev: ServerEvent) => void): EventRoute;
}

export interface Credentials {
  username: string;
  password: string;
}

type TabFields = Partial<Pick<TerminalTab, 'sessionId' | 'state' | 'error'>>;

/** What the session needs from the tab around it. */
export interface SessionOwner {
  hostId: string | null;
  cwd: string | null;
  /** The tab's record as the store has it now. */
  tab(): TerminalTab | undefined;
  patch(fields: TabFields): void;
  /** The saved login was refused: ask the person for one. */
  askSignIn(): void;
  /** A new attempt started at the widget's current size: put away a sign-in prompt. */
  starting(): void;
  /** The shell is open and ready for keys. */
  opened(): void;
}

/** Timers the session waits with; tests hand in a clock of their own, leaving the widget's
 *  own timers alone. */
export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** How many more delays a typed line waits for the echo of its Enter before it is read as it is. */
const ECHO_WAITS = 12;

export interface SessionOptions {
  traceId?: () => string;
  timers?: Timers;
  /** How long after Enter the typed line is read back (the echo must have arrived). */
  detectDelayMs?: number;
  run?: RunTimes;
}

export interface RunTimes {
  firstQuietMs: number;
  quietMs: number;
  limitMs: number;
}

export const RUN_TIMES: RunTimes = { firstQuietMs: 5_000, quietMs: 700, limitMs: 120_000 };
export const NOT_CONNECTED_TERMINAL = 'терминал не подключён';

const SHELL_EVENTS = ['shell.data', 'shell.exit', 'session.state'] as const;
/** Parsed output told to the core at once from this much on (the core holds a shell back from
 *  512 KiB not parsed), and otherwise after this long. */
const ACK_AT = 64 * 1024;
const ACK_AFTER_MS = 100;
const STATES: readonly TerminalState[] = ['connecting', 'ready', 'closed', 'error'];

const ignore = () => {};

/** One terminal tab's shell on the core: opening and reopening it, the bytes both ways, the
 *  typed-command history and the assistant's run and tail. Output goes straight from the
 *  channel's events to the widget; nothing of it passes through the store. */
export class ShellSession {
  private attempt = 0;
  private routes: EventRoute[] = [];
  private session: string | null = null;
  private disposed = false;
  private readonly pendingTimers = new Set<unknown>();
  private readonly timers: Timers;
  private readonly traceId: () => string;
  private readonly detectDelay: number;
  private readonly runTimes: RunTimes;
  private readonly out: OutputPump;
  private readonly decoder = new DecodePool();
  /** The prompt mark of the last command typed at the shell, while that command may still run:
   *  null once nothing typed is known to be running. */
  private running: string | null = null;
  /** The last folder the shell reported: its answer to `folder()`, or an OSC 7 report. */
  private lastFolder: string | null = null;
  private readonly folderReports: { dispose(): void } | undefined;
  /** Output bytes of `ackSession` the widget has parsed and the core has not yet been told of. */
  private ackSession: string | null = null;
  private ackBytes = 0;
  private ackTimer: unknown = null;

  /** One-off login given after a refused one; sent with every later open of this tab. */
  credentials: Credentials | null = null;
  /** The saved login was refused and the person has not answered yet: the tab does not dial
   *  again by itself, which would only repeat the refused login. */
  waitingForSignIn = false;

  constructor(
    private readonly term: TermLike,
    private readonly channel: Channel,
    private readonly owner: SessionOwner,
    options: SessionOptions = {},
  ) {
    this.traceId = options.traceId ?? (() => crypto.randomUUID());
    this.detectDelay = options.detectDelayMs ?? 250;
    this.runTimes = options.run ?? RUN_TIMES;
    this.timers = options.timers ?? realTimers;
    this.out = new OutputPump(term);
    // Shells set up to say where they are (OSC 7, as many distributions' profiles do) keep the
    // last folder known without typing anything.
    this.folderReports = term.parser?.registerOscHandler(7, (data) => {
      const folder = reportedFolder(data);
      if (folder) this.lastFolder = folder;
      return true;
    });
  }

  get sessionId(): string | null {
    return this.session;
  }

  /** Opens a shell (first mount). */
  open(): void {
    if (this.disposed) return;
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt && !this.disposed;
    this.owner.patch({ state: 'connecting', error: null, sessionId: null });
    this.owner.starting();
    // A new attempt's lines start on a line of their own, not after the old shell's prompt.
    if (this.term.buffer.active.cursorX > 0) this.out.write('\r\n');

    const traceId = this.traceId();
    const trace = this.channel.route(['ssh.trace'], 'traceId', (ev) => {
      if (current() && typeof ev.stage === 'string') this.out.write(traceLine(ev.stage, this.owner.tab()?.title));
    });
    trace.bind(traceId);
    const shell = this.channel.route(SHELL_EVENTS, 'sessionId', (ev) => {
      if (current()) this.onShellEvent(ev);
    });
    this.routes = [trace, shell];

    const params: ParamsOf<'shell.open'> = {
      ...(this.owner.hostId !== null ? { hostId: this.owner.hostId } : {}),
      cols: this.term.cols,
      rows: this.term.rows,
      traceId,
      ...(this.credentials ? { username: this.credentials.username, password: this.credentials.password } : {}),
    };

    this.channel.call('shell.open', params).then(
      (reply) => {
        trace.close();
        const id = reply?.sessionId;
        if (typeof id !== 'string') return;
        if (!current()) {
          // The tab went away or started over while the core was opening: no shell may stay
          // open without a tab.
          this.channel.call('shell.close', { sessionId: id }).catch(ignore);
          return;
        }
        this.session = id;
        this.owner.patch({ sessionId: id, state: 'ready', error: null });
        shell.bind(id);
        if (this.owner.cwd) this.send(changeFolderCommand(this.owner.cwd));
        this.owner.opened();
      },
      (err: unknown) => {
        trace.close();
        if (!current()) return;
        shell.close();
        const message = errorText(err);
        this.out.write(failureLine(message));
        this.owner.patch({ state: 'error', error: message, sessionId: null });
        if (this.owner.hostId !== null && err instanceof RpcError && err.code === 'auth_failed') {
          this.credentials = null;
          this.waitingForSignIn = true;
          this.owner.askSignIn();
        }
      },
    );
  }

  /** Closes the shell and opens a new one; the person asked for it. */
  reconnect(): void {
    this.waitingForSignIn = false;
    this.teardown();
    this.open();
  }

  /** The tab became the shown one, or the page became visible with it shown: a host tab whose
   *  shell ended dials again, unless it waits for the person to sign in. */
  resume(): boolean {
    const tab = this.owner.tab();
    if (this.owner.hostId === null || !tab || this.waitingForSignIn) return false;
    if (tab.state !== 'closed' && tab.state !== 'error') return false;
    this.teardown();
    this.open();
    return true;
  }

  /** The person signed in once by hand: keep the pair for this tab and dial again. */
  signInOnce(credentials: Credentials): void {
    this.credentials = { ...credentials };
    this.reconnect();
  }

  /** The password was saved in the host: forget the one-off pair and dial again. */
  signedInSaved(): void {
    this.credentials = null;
    this.reconnect();
  }

  /** The channel to the core closed: the shell died with it. */
  lost(): void {
    this.attempt++;
    this.forgetShell();
    for (const r of this.routes) r.close();
    this.routes = [];
    this.session = null;
  }

  /** The tab is gone: its shell is closed and nothing of it runs on. */
  dispose(): void {
    this.disposed = true;
    this.teardown();
    this.out.close();
    this.folderReports?.dispose();
    for (const t of this.pendingTimers) this.timers.clear(t);
    this.pendingTimers.clear();
  }

  /** Data the widget produced from typing. A line sent with Enter is read back a moment later
   *  and, when it holds a prompt and a command, goes to the history. It is read from the screen
   *  it was typed on: a full-screen program it started (vim, less, top) has switched to its own
   *  screen by then, and the typed line stays on the shell's. */
  typed(data: string): void {
    const id = this.session;
    if (!id) return;
    if (data.includes('\r')) {
      const buf = this.term.buffer.active;
      const screen = buf.type === 'alternate' ? 'alternate' : 'normal';
      const start = logicalLineStart(buf, cursorRow(buf));
      const row = this.markRow(start);
      // What the line holds now stands in if the line is gone by the time it is read: output
      // longer than the whole scrollback pushed it out.
      const early = readLogicalLine(buf, start);
      this.noteStart(screen, early);
      // A line typed to the shell is read once the shell has echoed the Enter (the cursor left
      // the line, or a full-screen program took the screen): on a busy machine the echo of the
      // last keys can come later than the usual delay, and the line then held only their first
      // part. A full-screen program's own screen is read after the delay as it is.
      const read = (waits: number) =>
        this.later(this.detectDelay, () => {
          const at = row.at();
          const now = this.term.buffer.active;
          if (waits > 0 && screen === 'normal' && at !== null && now.type === screen && logicalLineStart(now, cursorRow(now)) === at) {
            read(waits - 1);
            return;
          }
          row.dispose();
          const command = commandFromLine(at === null ? early : readLogicalLine(this.term.buffer[screen], at));
          if (command !== null) this.channel.call('history.record', { sessionId: id, command }).catch(ignore);
        });
      read(ECHO_WAITS);
    }
    this.send(data);
  }

  /** An Enter typed on a line with the shell's prompt starts a command; until the prompt is seen
   *  again, whatever that command shows (its own prompt, a password question) is not the shell's.
   *  Lines typed to the program meanwhile do not count, unless they carry the shell's own mark. */
  private noteStart(screen: 'normal' | 'alternate', line: string): void {
    if (screen !== 'normal') return;
    const mark = promptMark(line);
    if (mark !== null && (this.running === null || mark === this.running)) this.running = mark;
  }

  /** The shell waits at its prompt: no full-screen program holds the terminal, and the last
   *  command typed at the prompt (if any) has given it back. */
  atPrompt(): boolean {
    const buf = this.term.buffer.active;
    if (buf.type === 'alternate') return false;
    if (this.running === null) return true;
    if (!promptBack(readLogicalLine(buf, logicalLineStart(buf, cursorRow(buf))), this.running)) return false;
    this.running = null;
    return true;
  }

  /**
   * The shell's current folder, for a files tab opened here. At the prompt the shell is asked
   * (a command that prints it); while a program holds the terminal nothing is typed — it would
   * go to the program — and the last folder the shell reported stands in (null: none known).
   * `busy` says which of the two it was.
   */
  async folder(nonce: string): Promise<{ folder: string | null; busy: boolean }> {
    if (!this.atPrompt()) return { folder: this.lastFolder, busy: true };
    const query = folderQuery(nonce);
    let found: string | null = null;
    try {
      const answer = await this.run(query.command);
      // The answer is looked for by its mark in the last rows of the screen, not by where the
      // command was typed: long output before it moves the rows of a full scrollback.
      found = query.find(`${answer}\n${this.tail(200)}`);
    } catch {
      found = null;
    }
    if (found) this.lastFolder = found;
    return { folder: found ?? this.lastFolder, busy: false };
  }

  /** Bytes the widget produced outside UTF-8 (some mouse reports): one byte per character. */
  typedBinary(data: string): void {
    const id = this.session;
    if (!id) return;
    const bytes = Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff);
    this.channel.call('shell.input', { sessionId: id, data: bytesToBase64(bytes) }).catch(ignore);
  }

  /** Text inserted for the person (a snippet, a history entry): sent as typed, not recorded. */
  insert(text: string): void {
    this.send(text);
  }

  /** A paste, bracketed when the shell asked for that. */
  paste(text: string): void {
    this.send(pasteData(text, this.term.modes.bracketedPasteMode));
  }

  /** The grid changed size. */
  resize(cols: number, rows: number): void {
    const id = this.session;
    if (id) this.channel.call('shell.resize', { sessionId: id, cols, rows }).catch(ignore);
  }

  /** Runs a command for the assistant and gives back what it printed. */
  async run(command: string): Promise<string> {
    if (!this.session) throw new Error(NOT_CONNECTED_TERMINAL);
    const row = this.markRow(cursorRow(this.term.buffer.active));
    const settled = this.waitQuiet();
    this.send(`${command}\r`);
    await settled;
    const at = row.at();
    row.dispose();
    const after = this.term.buffer.active;
    // A command row pushed out of the scrollback leaves everything still there as its output.
    return cleanText(rowsText(after, at === null ? 0 : at + 1, after.length));
  }

  /** The last n rows of the buffer. */
  tail(n: number): string {
    return tailText(this.term.buffer.active, n);
  }

  private waitQuiet(): Promise<void> {
    const { firstQuietMs, quietMs, limitMs } = this.runTimes;
    return new Promise((resolve) => {
      let quiet: unknown = null;
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        if (quiet !== null) this.clear(quiet);
        this.clear(limit);
        sub.dispose();
        resolve();
      };
      const arm = (ms: number) => {
        if (quiet !== null) this.clear(quiet);
        quiet = this.later(ms, finish);
      };
      const limit = this.later(limitMs, finish);
      const sub = this.term.onWriteParsed(() => arm(quietMs));
      arm(firstQuietMs);
    });
  }

  private onShellEvent(ev: ServerEvent): void {
    switch (ev.event) {
      case 'shell.data':
        if (typeof ev.data === 'string') {
          const id = ev.sessionId;
          if (typeof id === 'string') {
            const { bytes, release } = this.decoder.decode(ev.data);
            this.out.write(bytes, () => {
              release();
              this.parsed(id, bytes.length);
            });
          } else {
            this.out.write(decodeFresh(ev.data));
          }
        }
        break;
      case 'shell.exit': {
        const id = this.session;
        this.session = null;
        this.owner.patch({ sessionId: null, state: 'closed' });
        this.out.write(exitLine(typeof ev.code === 'number' ? ev.code : null));
        // The ended shell still has its entry on the core until it is closed.
        if (id) this.channel.call('shell.close', { sessionId: id }).catch(ignore);
        break;
      }
      case 'session.state': {
        const state = STATES.find((s) => s === ev.state);
        if (!state) break;
        const fields: TabFields = { state, error: typeof ev.message === 'string' ? ev.message : null };
        if (state === 'closed' || state === 'error') {
          this.session = null;
          fields.sessionId = null;
        }
        this.owner.patch(fields);
        break;
      }
      default:
        break;
    }
  }

  /** The widget parsed a piece of a shell's output. The core holds a shell back while too much
   *  of its output is not parsed yet — the page's socket alone cannot tell, as the browser takes
   *  everything off it at once — so the page says how far it got: at once during a flood, and a
   *  moment later for a trickle, so that typing does not cost a message per key. */
  private parsed(id: string, bytes: number): void {
    if (this.ackSession !== id) {
      this.sendAck();
      this.ackSession = id;
    }
    this.ackBytes += bytes;
    if (this.ackBytes >= ACK_AT) this.sendAck();
    else if (this.ackTimer === null) this.ackTimer = this.later(ACK_AFTER_MS, () => this.sendAck());
  }

  private sendAck(): void {
    if (this.ackTimer !== null) this.clear(this.ackTimer);
    this.ackTimer = null;
    const id = this.ackSession;
    const bytes = this.ackBytes;
    this.ackBytes = 0;
    if (id && bytes > 0) this.channel.call('shell.ack', { sessionId: id, bytes }).catch(ignore);
  }

  private send(text: string): void {
    const id = this.session;
    if (!id) return;
    this.channel.call('shell.input', { sessionId: id, data: textToBase64(text) }).catch(ignore);
  }

  private teardown(): void {
    this.attempt++;
    this.forgetShell();
    for (const r of this.routes) r.close();
    this.routes = [];
    const id = this.session;
    this.session = null;
    if (id) this.channel.call('shell.close', { sessionId: id }).catch(ignore);
  }

  /** What was known of an ended shell: the next one starts at its prompt, in its own folder. */
  private forgetShell(): void {
    this.running = null;
    this.lastFolder = null;
  }

  /** Keeps track of a row of the active screen while output goes on. Rows of the normal screen
   *  move up when a full scrollback drops its oldest ones, so a row number taken now would point
   *  at another line later: a marker follows the row (at() is null once the row itself was
   *  dropped). The alternate screen has no scrollback and its rows stay where they are. */
  private markRow(row: number): { at(): number | null; dispose(): void } {
    const buf = this.term.buffer.active;
    if (buf.type === 'alternate') return { at: () => row, dispose: ignore };
    const marker = this.term.registerMarker(row - cursorRow(buf));
    if (!marker) return { at: () => row, dispose: ignore };
    return {
      at: () => (marker.isDisposed || marker.line < 0 ? null : marker.line),
      dispose: () => marker.dispose(),
    };
  }

  private later(ms: number, run: () => void): unknown {
    const t = this.timers.set(() => {
      this.pendingTimers.delete(t);
      run();
    }, ms);
    this.pendingTimers.add(t);
    return t;
  }

  private clear(t: unknown): void {
    this.timers.clear(t);
    this.pendingTimers.delete(t);
  }
}
