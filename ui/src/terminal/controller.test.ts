import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { tabControls } from '../base/tabControls';
import { textToBase64 } from '../lib/base64';
import { RpcClient, type ChannelStatus } from '../rpc/client';
import type { Snippet } from '../rpc/records';
import type { TerminalTab } from '../store/types';
import { settle } from '../testing/fakeCore';
import { ManualClock, screen, TermCore, write } from '../testing/termCore';
import { TerminalController, type TermWidget, type TerminalEnv, type Widget } from './controller';

/** An event target that knows which listeners it still has. */
class Tracked extends EventTarget {
  readonly live = new Map<string, number>();
  override addEventListener(type: string, cb: EventListenerOrEventListenerObject | null, opts?: boolean | AddEventListenerOptions): void {
    this.live.set(type, (this.live.get(type) ?? 0) + 1);
    super.addEventListener(type, cb, opts);
  }
  override removeEventListener(type: string, cb: EventListenerOrEventListenerObject | null, opts?: boolean | EventListenerOptions): void {
    this.live.set(type, (this.live.get(type) ?? 0) - 1);
    super.removeEventListener(type, cb, opts);
  }
  listeners(): number {
    return [...this.live.values()].reduce((a, b) => a + b, 0);
  }
}

/** A key as the widget hands it to the controller. */
function key(code: string, mods: { alt?: boolean; ctrl?: boolean } = {}, type = 'keydown') {
  const ev = {
    type, code, key: code, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, metaKey: false, shiftKey: false,
    prevented: false,
    preventDefault() {
      ev.prevented = true;
    },
  };
  return ev;
}

/** The headless widget standing in for the browser's, and the page around it. */
function headlessPage() {
  const widgets: { term: Terminal; disposed: boolean; keys: ((ev: KeyboardEvent) => boolean) | null; focused: number }[] = [];
  const presses = new Set<() => void>();
  let selection = '';
  const copied: string[] = [];
  const frames = new Set<() => void>();
  const stopped: string[] = [];
  const doc = Object.assign(new Tracked(), { visibilityState: 'visible' as DocumentVisibilityState });
  const env: TerminalEnv = {
    widget: () => {
      const term = new Terminal({ cols: 40, rows: 8, allowProposedApi: true });
      const w = { term, disposed: false, keys: null as ((ev: KeyboardEvent) => boolean) | null, focused: 0 };
      widgets.push(w);
      const widgetTerm = Object.assign(term, {
        attachCustomKeyEventHandler: (h: (ev: KeyboardEvent) => boolean) => {
          w.keys = h;
        },
        focus: () => {
          w.focused++;
        },
        hasSelection: () => selection !== '',
        getSelection: () => selection,
        select: () => {},
        clearSelection: () => {},
      });
      const dispose = term.dispose.bind(term);
      widgetTerm.dispose = () => {
        w.disposed = true;
        dispose();
      };
      const widget: Widget = {
        term: widgetTerm as unknown as TermWidget,
        open: () => {},
        propose: () => ({ cols: 40, rows: 8 }),
        restyle: () => {},
        find: () => {},
        clearFind: () => {},
      };
      return widget;
    },
    document: doc,
    observeSize: () => () => stopped.push('size'),
    observeLook: () => () => stopped.push('look'),
    observePresses: (pressed) => {
      presses.add(pressed);
      return () => {
        presses.delete(pressed);
        stopped.push('presses');
      };
    },
    schedule: (run) => {
      frames.add(run);
      return () => frames.delete(run);
    },
    clipboard: () => ({ writeText: async (t: string) => void copied.push(t), readText: async () => '' }),
    mac: false,
  };
  return {
    env, doc, widgets, copied, frames, stopped,
    press: () => presses.forEach((p) => p()),
    select: (text: string) => {
      selection = text;
    },
  };
}

async function setup(snippets: Snippet[] = []) {
  const core = new TermCore();
  let n = 0;
  core.handlers['shell.open'] = () => ({ sessionId: `s${++n}` });
  const rpc = new RpcClient(core.factory);
  rpc.connect('ws://core/rpc', 't');
  await settle();
  // The channel as the terminal gets it, counting who listens to its status.
  const statusListeners = new Set<(s: ChannelStatus) => void>();
  const channel = {
    call: rpc.call.bind(rpc),
    route: rpc.route.bind(rpc),
    onStatus: (cb: (s: ChannelStatus) => void) => {
      statusListeners.add(cb);
      const off = rpc.onStatus(cb);
      return () => {
        statusListeners.delete(cb);
        off();
      };
    },
  };
  let tab: TerminalTab = { id: 'tab-7', kind: 'terminal', hostId: 'h1', title: 'web', sessionId: null, state: 'connecting', error: null, cwd: null };
  const page = headlessPage();
  const ctl = new TerminalController({
    tabId: tab.id,
    hostId: tab.hostId,
    cwd: null,
    channel,
    tab: () => tab,
    patch: (f) => {
      tab = { ...tab, ...f };
    },
    snippets: () => snippets,
    env: page.env,
    session: { traceId: () => 'trace', timers: new ManualClock() },
  });
  const el = new Tracked();
  const term = () => page.widgets[page.widgets.length - 1]!.term;
  const flush = async () => {
    await settle();
    await write(term(), '');
  };
  return { core, rpc, ctl, el, page, term, flush, statusListeners, tab: () => tab };
}

const attachTo = (ctl: TerminalController, el: EventTarget) => ctl.attach(el as HTMLElement);

function pasteEvent(text: string): Event {
  const ev = new Event('paste', { cancelable: true });
  return Object.assign(ev, { clipboardData: { getData: () => text } });
}

describe('terminal controller', () => {
  it('sends keys and pastes in the order they came, without waiting for any reply', async () => {
    const { core, ctl, el, term, tab } = await setup();
    attachTo(ctl, el);
    await settle();
    expect(tab().state).toBe('ready');
    // The core answers no input at all while the keys keep coming.
    const held: (() => void)[] = [];
    core.held['shell.input'] = (reply) => held.push(reply);
    term().input('l');
    term().input('s -');
    el.dispatchEvent(pasteEvent('la /tmp'));
    term().input('\r');
    term().input('\x03');
    await settle();
    expect(core.input()).toEqual(['l', 's -', 'la /tmp', '\r', '\x03']);
    expect(held).toHaveLength(5);
  });

  it('shows output that came before the open reply, and a second attach sees only its own shell', async () => {
    const { core, ctl, el, term, flush, page } = await setup();
    core.held['shell.open'] = (reply) => {
      core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('early ') });
      reply();
    };
    attachTo(ctl, el);
    await flush();
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('late') });
    await flush();
    expect(screen(term())).toContain('early late');

    // Unmounted and mounted again (as React may): the old shell is closed and stays silent.
    ctl.detach();
    expect(page.widgets[0]!.disposed).toBe(true);
    expect(core.params('shell.close')).toEqual([{ sessionId: 's1' }]);
    delete core.held['shell.open'];
    attachTo(ctl, el);
    await flush();
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('old shell') });
    core.event({ event: 'shell.data', sessionId: 's2', data: textToBase64('new shell') });
    await flush();
    expect(page.widgets).toHaveLength(2);
    expect(screen(term())).toContain('new shell');
    expect(screen(term())).not.toContain('old shell');
  });

  it('leaves no listener, observer, frame or control behind when detached', async () => {
    const { ctl, el, page, statusListeners } = await setup();
    attachTo(ctl, el);
    ctl.setActive(true);
    await settle();
    expect(tabControls('tab-7')).toBeDefined();
    expect([el.listeners(), page.doc.listeners(), statusListeners.size, page.frames.size]).toEqual([1, 1, 1, 1]);
    ctl.detach();
    expect(tabControls('tab-7')).toBeUndefined();
    expect([el.listeners(), page.doc.listeners(), statusListeners.size, page.frames.size]).toEqual([0, 0, 0, 0]);
    expect(page.stopped.sort()).toEqual(['look', 'presses', 'size']);
  });

  it('gives the keys to the shell once open, unless the person pressed a key or the pointer meanwhile', async () => {
    const { core, ctl, el, page, tab } = await setup();
    const held: (() => void)[] = [];
    core.held['shell.open'] = (reply) => held.push(reply);
    attachTo(ctl, el);
    await settle();
    const widget = page.widgets[0]!;
    // F6 to the side panel while the shell was opening: the keys stay there.
    page.press();
    held.shift()!();
    await settle();
    expect([tab().state, widget.focused]).toEqual(['ready', 0]);

    // "Переподключить" pressed: that press started the new attempt, whose shell takes the keys.
    page.press();
    ctl.reconnect();
    await settle();
    held.shift()!();
    await settle();
    expect([tab().state, widget.focused]).toEqual(['ready', 1]);
  });

  const snippets: Snippet[] = [
    { id: 'a', title: 'uptime', command: 'uptime', hotkey: 3 },
    { id: 'b', title: 'logs', command: 'journalctl -u {{служба}}', hotkey: 4 },
  ];

  const none = { side: false, request: null };
  it.each<[string, ReturnType<typeof key>, string, boolean, string[], string[], object]>([
    ['Alt+3 types its snippet', key('Digit3', { alt: true }), '', false, ['uptime'], [], none],
    ['Alt+4 asks the side panel to fill the placeholders', key('Digit4', { alt: true }), '', false, [], [], { side: true, request: { kind: 'fill', snippetId: 'b' } }],
    ['Alt+5 without a snippet goes to the shell', key('Digit5', { alt: true }), '', true, [], [], none],
    ['Ctrl+C without a selection goes to the shell', key('KeyC', { ctrl: true }), '', true, [], [], none],
    ['Ctrl+C with a selection copies it', key('KeyC', { ctrl: true }), 'df -h', false, [], ['df -h'], none],
    ['Ctrl+S saves the selection as a snippet', key('KeyS', { ctrl: true }), ' df -h ', false, [], [], { side: true, request: { kind: 'save', command: 'df -h' } }],
    ['Ctrl+S without a selection goes to the shell', key('KeyS', { ctrl: true }), '', true, [], [], none],
  ])('%s', async (_l, ev, selected, passes, typed, copied, view) => {
    const { ctl, el, page, core } = await setup(snippets);
    attachTo(ctl, el);
    await settle();
    ctl.toggleSide();
    page.select(selected);
    const keys = page.widgets[0]!.keys!;
    expect(keys(ev as unknown as KeyboardEvent)).toBe(passes);
    expect(ev.prevented).toBe(!passes);
    // The key-up of a key that was taken stays away from the shell too.
    expect(keys(key(ev.code, {}, 'keyup') as unknown as KeyboardEvent)).toBe(passes);
    await settle();
    expect(core.input()).toEqual(typed);
    expect(page.copied).toEqual(copied);
    expect(ctl.view.get()).toMatchObject(view);
  });
});
