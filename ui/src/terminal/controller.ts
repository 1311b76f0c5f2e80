import type { ChannelStatus } from '../rpc/client';
import { registerTabControls } from '../base/tabControls';
import { createStore, type Store } from '../store/store';
import type { TerminalTab } from '../store/types';
import type { Snippet } from '../rpc/records';
import { placeholderNames } from '../lib/placeholders';
import type { BufferLike } from './bufferText';
import { keyIntent, type KeyPress } from './keys';
import { ResizeGate, type Schedule, type Size } from './resize';
import { moveFocus, selectionSpan, type Cell } from './selection';
import { NOT_CONNECTED_TERMINAL, ShellSession, type Channel, type Credentials, type SessionOptions, type TermLike } from './session';
import type { SideRequest } from './sidePanel';
import type { TerminalOps } from './slots';

// One terminal tab's machinery, apart from its looks: the widget and its add-ons, the shell
// session on the core and the routes of its events, the grid size, the keys, the paste,
// search and selection. The tab's view renders around it and reads `view` for what it shows.

/** The parts of the terminal widget the controller drives. The browser's widget has them all;
 *  tests wrap the headless one. */
export interface TermWidget extends TermLike {
  readonly buffer: {
    readonly active: BufferLike & { readonly type: 'normal' | 'alternate'; readonly baseY: number; readonly cursorY: number };
    readonly normal: BufferLike;
    readonly alternate: BufferLike;
  };
  onData(listener: (data: string) => void): { dispose(): void };
  onBinary(listener: (data: string) => void): { dispose(): void };
  /** The handler returns false for a key the widget must leave alone. */
  attachCustomKeyEventHandler(handler: (ev: KeyboardEvent) => boolean): void;
  resize(cols: number, rows: number): void;
  focus(): void;
  clear(): void;
  hasSelection(): boolean;
  getSelection(): string;
  select(col: number, row: number, length: number): void;
  clearSelection(): void;
  dispose(): void;
}

/** The widget with its add-ons (fit, search, links). */
export interface Widget {
  readonly term: TermWidget;
  /** Puts the widget into the page. */
  open(el: HTMLElement): void;
  /** The grid that would fill the element now. */
  propose(): { cols: number; rows: number } | undefined;
  /** Takes the page's current theme and font. */
  restyle(): void;
  find(text: string, back: boolean): void;
  clearFind(): void;
}

/** The page around the terminal; tests give their own. */
export interface TerminalEnv {
  /** Builds the widget; `hover` hears of the link under the pointer (null when it leaves). */
  widget(hover: (link: string | null) => void): Widget;
  document: Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;
  /** Calls back with the element's size on every change; returns the stop. */
  observeSize(el: HTMLElement, changed: (width: number, height: number) => void): () => void;
  /** Calls back when the page's theme or font size changes, or a font finishes loading; returns
   *  the stop. */
  observeLook(changed: () => void): () => void;
  /** Calls back on every key or pointer press anywhere on the page, before the page's own
   *  handlers can stop it; returns the stop. */
  observePresses(pressed: () => void): () => void;
  /** Runs once in the next frame; returns the cancel. */
  schedule: Schedule;
  clipboard(): Pick<Clipboard, 'readText' | 'writeText'> | undefined;
  mac: boolean;
}

/** The channel to the core, as the terminal uses it. */
export interface TerminalChannel extends Channel {
  onStatus(callback: (s: ChannelStatus) => void): () => void;
}

export interface ControllerDeps {
  tabId: string;
  /** None for the local shell. */
  hostId: string | null;
  /** Folder to change into after opening. */
  cwd: string | null;
  channel: TerminalChannel;
  /** The tab's record as the app has it now, and the change of its shell fields. */
  tab(): TerminalTab | undefined;
  patch(fields: Partial<Pick<TerminalTab, 'sessionId' | 'state' | 'error'>>): void;
  /** The user's snippets, for the Alt+digit keys. */
  snippets(): readonly Snippet[];
  env: TerminalEnv;
  session?: SessionOptions;
}

/** What the tab's view shows of the terminal. */
export interface TerminalViewState {
  /** The saved login was refused: the sign-in prompt is up. */
  signIn: boolean;
  /** The link under the pointer. */
  hint: string | null;
  /** The side panel (snippets, history, assistant) is shown. */
  side: boolean;
  /** What the keys asked of the side panel (fill a snippet, save the selection). */
  request: SideRequest | null;
  /** The search bar is open; `asks` counts the asks to put the keys into it. */
  search: { open: boolean; asks: number };
}

interface Live {
  widget: Widget;
  session: ShellSession;
  gate: ResizeGate;
  release: (() => void)[];
}

const ignore = () => {};

export class TerminalController {
  readonly view: Store<TerminalViewState> = createStore<TerminalViewState>({
    signIn: false,
    hint: null,
    side: true,
    request: null,
    search: { open: false, asks: 0 },
  });

  /** What the assistant panel may do with the live terminal. */
  readonly ops: TerminalOps = {
    run: (command) => (this.live ? this.live.session.run(command) : Promise.reject(new Error(NOT_CONNECTED_TERMINAL))),
    tail: (n) => this.live?.session.tail(n) ?? '',
    insert: (text) => {
      const live = this.live;
      if (!live) return;
      live.session.insert(text);
      live.widget.term.focus();
    },
    altScreen: () => this.live?.widget.term.buffer.active.type === 'alternate',
  };

  private live: Live | null = null;
  private active = false;
  private shownFrame: (() => void) | null = null;
  // Keyboard selection: anchored at the cursor by the first Shift+arrow after typing.
  private anchor: Cell | null = null;
  private focusCell: Cell | null = null;
  // The code of a key whose key-down was taken: the rest of that press stays away too.
  private swallowed: string | null = null;

  constructor(private readonly deps: ControllerDeps) {}

  get attached(): boolean {
    return this.live !== null;
  }

  /** Builds the widget in `el` and opens the shell. Everything it sets up, `detach` ends. */
  attach(el: HTMLElement): void {
    if (this.live) return;
    const { deps } = this;
    const { env } = deps;
    const widget = env.widget((hint) => this.view.set({ hint }));
    const term = widget.term;
    widget.open(el);
    // A shell opens a while after its tab shows. A press meanwhile (F6 to the side panel, a click
    // elsewhere) put the keys where the person wants them; the opened shell does not take them
    // back. Typing into the terminal meanwhile left them there anyway.
    let pressed = false;

    const gate = new ResizeGate(
      () => this.measure(widget),
      (size) => {
        if (!session.sessionId) return false;
        session.resize(size.cols, size.rows);
        return true;
      },
      env.schedule,
    );
    const session = new ShellSession(
      term,
      deps.channel,
      {
        hostId: deps.hostId,
        cwd: deps.cwd,
        tab: deps.tab,
        patch: deps.patch,
        askSignIn: () => this.view.set({ signIn: true }),
        starting: () => {
          pressed = false;
          this.view.set({ signIn: false });
          gate.setKnown({ cols: term.cols, rows: term.rows });
        },
        opened: () => {
          // The grid may have changed while the shell was being opened.
          gate.flush();
          if (!pressed) term.focus();
        },
      },
      deps.session,
    );
    const live: Live = { widget, session, gate, release: [] };
    this.live = live;
    const release = (stop: () => void) => live.release.push(stop);

    // Every key goes out in the order it was typed: each becomes its call at once.
    const data = term.onData((text) => {
      this.anchor = null;
      session.typed(text);
    });
    const binary = term.onBinary((text) => session.typedBinary(text));
    release(() => {
      data.dispose();
      binary.dispose();
    });
    term.attachCustomKeyEventHandler((ev) => this.key(ev));

    // Every paste, whichever way it comes, goes through the session, which brackets it
    // safely and keeps it out of the history.
    const onPaste = (ev: ClipboardEvent) => {
      ev.preventDefault();
      ev.stopPropagation();
      const text = ev.clipboardData?.getData('text/plain') ?? '';
      if (text) session.paste(text);
    };
    el.addEventListener('paste', onPaste, true);
    release(() => el.removeEventListener('paste', onPaste, true));

    release(env.observePresses(() => {
      pressed = true;
    }));
    release(env.observeSize(el, (width, height) => gate.request(width, height)));
    // A new theme or font size arrives as new variables on the root element.
    release(env.observeLook(() => {
      widget.restyle();
      gate.flush();
    }));
    release(registerTabControls(deps.tabId, {
      altScreen: () => term.buffer.active.type === 'alternate',
      find: () => this.openSearch(),
      clear: () => {
        term.clear();
        term.focus();
      },
    }));
    release(deps.channel.onStatus((s) => {
      if (s === 'closed') session.lost();
    }));
    const onVisible = () => {
      if (env.document.visibilityState === 'visible' && this.active) session.resume();
    };
    env.document.addEventListener('visibilitychange', onVisible);
    release(() => env.document.removeEventListener('visibilitychange', onVisible));

    gate.flush();
    session.open();
    if (this.active) this.shown();
  }

  /** Ends what `attach` set up: the shell is closed and no listener of it stays behind. */
  detach(): void {
    const live = this.live;
    if (!live) return;
    this.live = null;
    this.shownFrame?.();
    this.shownFrame = null;
    for (const stop of live.release.reverse()) stop();
    live.gate.dispose();
    live.session.dispose();
    live.widget.term.dispose();
    this.anchor = null;
    this.focusCell = null;
    this.swallowed = null;
  }

  /** The tab became the shown one, or stopped being it. */
  setActive(active: boolean): void {
    this.active = active;
    this.shownFrame?.();
    this.shownFrame = null;
    if (active && this.live) this.shown();
  }

  /** Closes the shell and opens a new one; the person asked for it. */
  reconnect(): void {
    this.live?.session.reconnect();
  }

  /** The shell's folder for a files tab, without typing into a program (ShellSession.folder). */
  folderHere(): Promise<{ folder: string | null; busy: boolean }> {
    const live = this.live;
    return live ? live.session.folder(Math.random().toString(36).slice(2, 8)) : Promise.resolve({ folder: null, busy: false });
  }

  /** The person signed in once by hand. */
  signInOnce(pair: Credentials): void {
    this.view.set({ signIn: false });
    this.live?.session.signInOnce(pair);
  }

  /** The password was saved in the host; dial again with it. */
  signedInSaved(): void {
    this.view.set({ signIn: false });
    this.live?.session.signedInSaved();
  }

  cancelSignIn(): void {
    this.view.set({ signIn: false });
  }

  toggleSide(): void {
    this.view.set((s) => ({ side: !s.side }));
  }

  /** The side panel took the request of the keys (a stable function: the panel waits on it). */
  readonly requestDone = (): void => {
    this.view.set({ request: null });
  };

  openSearch(): void {
    this.view.set((s) => ({ search: { open: true, asks: s.search.asks + 1 } }));
  }

  closeSearch(): void {
    this.view.set((s) => ({ search: { ...s.search, open: false } }));
    const live = this.live;
    live?.widget.clearFind();
    live?.widget.term.clearSelection();
    live?.widget.term.focus();
  }

  find(text: string, back: boolean): void {
    if (text) this.live?.widget.find(text, back);
  }

  hasSelection(): boolean {
    return this.live?.widget.term.hasSelection() ?? false;
  }

  copySelection(): void {
    const text = this.live?.widget.term.getSelection() ?? '';
    if (text) void this.deps.env.clipboard()?.writeText(text).catch(ignore);
  }

  pasteClipboard(): void {
    void this.deps.env.clipboard()?.readText().then((text) => {
      if (text) this.live?.session.paste(text);
    }, ignore);
  }

  /** A request of the keys shows the side panel, which takes it. */
  private ask(request: SideRequest): void {
    this.view.set({ side: true, request });
  }

  private shown(): void {
    const live = this.live;
    if (!live) return;
    // A hidden tab could not be measured; now it can.
    this.shownFrame = this.deps.env.schedule(() => {
      this.shownFrame = null;
      live.gate.flush();
      live.widget.term.focus();
    });
    live.session.resume();
  }

  /** Fits the grid to the element; null when it cannot be measured (hidden). */
  private measure(widget: Widget): Size | null {
    const term = widget.term;
    const d = widget.propose();
    if (!d || !Number.isFinite(d.cols) || !Number.isFinite(d.rows) || d.cols <= 0 || d.rows <= 0) return null;
    if (d.cols !== term.cols || d.rows !== term.rows) term.resize(d.cols, d.rows);
    return { cols: term.cols, rows: term.rows };
  }

  /** The widget's key handler: false keeps the key from the shell. */
  private key(ev: KeyPress & { preventDefault(): void }): boolean {
    const live = this.live;
    if (!live) return true;
    const { term } = live.widget;
    if (ev.type !== 'keydown') {
      // The rest of a key press whose key-down was taken stays away from the shell too.
      if (this.swallowed !== null && ev.code === this.swallowed) {
        if (ev.type === 'keyup') this.swallowed = null;
        return false;
      }
      return true;
    }
    this.swallowed = null;
    const intent = keyIntent(ev, this.deps.env.mac);
    if (!intent) return true;
    let take = true;
    let native = false;
    switch (intent.kind) {
      case 'paste':
        // The widget leaves the key alone and the browser's own paste follows, which the
        // paste listener sends; no clipboard permission is needed that way.
        native = true;
        break;
      case 'copy':
        if (term.hasSelection()) this.copySelection();
        else take = false;
        break;
      case 'snippet': {
        const s = this.deps.snippets().find((x) => x.hotkey === intent.digit);
        if (!s) take = false;
        else if (placeholderNames(s.command).length > 0) this.ask({ kind: 'fill', snippetId: s.id });
        else live.session.insert(s.command);
        break;
      }
      case 'save': {
        const text = term.getSelection().trim();
        if (text) this.ask({ kind: 'save', command: text });
        else take = false;
        break;
      }
      case 'select': {
        const buf = term.buffer.active;
        if (!this.anchor || !this.focusCell) {
          this.anchor = { row: buf.baseY + buf.cursorY, col: buf.cursorX };
          this.focusCell = this.anchor;
        }
        this.focusCell = moveFocus(this.focusCell, intent.dir, { cols: term.cols, lastRow: buf.baseY + term.rows - 1 });
        const span = selectionSpan(this.anchor, this.focusCell, term.cols);
        if (span) term.select(span.col, span.row, span.length);
        else term.clearSelection();
        break;
      }
    }
    if (take) {
      if (!native) ev.preventDefault();
      this.swallowed = ev.code;
    }
    return !take;
  }
}
