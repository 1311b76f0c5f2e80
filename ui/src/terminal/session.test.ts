import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';
import { RpcClient } from '../rpc/client';
import { bytesToBase64, textToBase64 } from '../lib/base64';
import { settle } from '../testing/fakeCore';
import { CoreRefusal, ManualClock, screen, TermCore, write } from '../testing/termCore';
import type { TerminalTab } from '../store/types';
import { NOT_CONNECTED_TERMINAL, ShellSession, type SessionOwner } from './session';

async function setup(opts: { hostId?: string | null; cwd?: string | null; scrollback?: number } = {}) {
  const core = new TermCore();
  let n = 0;
  core.handlers['shell.open'] = () => ({ sessionId: `s${++n}` });
  const rpc = new RpcClient(core.factory);
  rpc.connect('ws://core/rpc', 't');
  await settle();
  const term = new Terminal({ cols: 40, rows: 8, scrollback: opts.scrollback ?? 1000, allowProposedApi: true });
  const hostId = opts.hostId === undefined ? 'h1' : opts.hostId;
  let tab: TerminalTab = {
    id: 'tab-1', kind: 'terminal', hostId, title: 'web', sessionId: null, state: 'connecting', error: null, cwd: opts.cwd ?? null,
  };
  const log: string[] = [];
  const owner: SessionOwner = {
    hostId,
    cwd: tab.cwd,
    tab: () => tab,
    patch: (f) => {
      tab = { ...tab, ...f };
    },
    askSignIn: () => log.push('ask'),
    starting: () => log.push('start'),
    opened: () => log.push('opened'),
  };
  let traces = 0;
  const clock = new ManualClock();
  const session = new ShellSession(term, rpc, owner, { traceId: () => `trace-${++traces}`, timers: clock });
  // Lets the widget parse what the session wrote.
  const flush = async () => {
    await settle();
    await write(term, '');
  };
  return { core, rpc, term, session, log, flush, clock, tab: () => tab };
}

describe('opening a shell', () => {
  it('asks with the grid and a trace id, writes its trace and its output, and ignores other ids', async () => {
    const { core, term, session, flush, tab, log } = await setup();
    core.held['shell.open'] = (reply) => {
      core.event({ event: 'ssh.trace', traceId: 'trace-1', stage: 'ключ сервера принят' });
      core.event({ event: 'ssh.trace', traceId: 'someone-else', stage: 'чужое' });
      // output that overtakes the reply is kept for the session
      core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('early ') });
      core.event({ event: 'shell.data', sessionId: 's9', data: textToBase64('not mine') });
      reply();
    };
    session.open();
    expect(tab().state).toBe('connecting');
    await flush();
    expect(core.params('shell.open')).toEqual([{ hostId: 'h1', cols: 40, rows: 8, traceId: 'trace-1' }]);
    expect(tab()).toMatchObject({ state: 'ready', sessionId: 's1', error: null });
    expect(log).toEqual(['start', 'opened']);
    // one character's bytes split over two events still make the character
    const bytes = new TextEncoder().encode('привет');
    core.event({ event: 'shell.data', sessionId: 's1', data: bytesToBase64(bytes.subarray(0, 3)) });
    core.event({ event: 'shell.data', sessionId: 's1', data: bytesToBase64(bytes.subarray(3)) });
    await flush();
    const text = screen(term);
    expect(text).toContain('• ключ сервера принят');
    expect(text).toContain('early привет');
    expect(text).not.toContain('чужое');
    expect(text).not.toContain('not mine');
  });

  it('leaves out the host for the local shell and changes into the start folder', async () => {
    const local = await setup({ hostId: null });
    local.session.open();
    await local.flush();
    expect(local.core.params('shell.open')[0]).not.toHaveProperty('hostId');

    const withFolder = await setup({ cwd: `/srv/it's` });
    withFolder.session.open();
    await withFolder.flush();
    expect(withFolder.core.input()).toEqual([`cd '/srv/it'\\''s'\r`]);
  });

  it('writes the end of the shell and closes its entry on the core', async () => {
    const { core, term, session, flush, tab } = await setup();
    session.open();
    await flush();
    core.event({ event: 'shell.exit', sessionId: 's1', code: 0 });
    core.event({ event: 'session.state', sessionId: 's1', state: 'closed' });
    await flush();
    expect(tab()).toMatchObject({ state: 'closed', sessionId: null, error: null });
    expect(screen(term)).toContain('— сессия закрыта, код 0 —');
    expect(core.params('shell.close')).toEqual([{ sessionId: 's1' }]);
    expect(session.sessionId).toBeNull();
  });

  it('tells the core how much output the widget parsed: a flood at once, a trickle a moment later, per shell', async () => {
    const { core, session, flush, clock } = await setup();
    session.open();
    await flush();
    const piece = (n: number) => textToBase64('x'.repeat(n));
    core.event({ event: 'shell.data', sessionId: 's1', data: piece(100) });
    core.event({ event: 'shell.data', sessionId: 's1', data: bytesToBase64(new TextEncoder().encode('привет')) });
    await flush();
    expect(core.params('shell.ack')).toEqual([]);
    await clock.advance(100);
    expect(core.params('shell.ack')).toEqual([{ sessionId: 's1', bytes: 112 }]);
    core.event({ event: 'shell.data', sessionId: 's1', data: piece(70_000) });
    await flush();
    expect(core.params('shell.ack').slice(1)).toEqual([{ sessionId: 's1', bytes: 70_000 }]);
    // A new shell's output is counted for it alone; the old one's last pieces still go to it.
    core.event({ event: 'shell.data', sessionId: 's1', data: piece(5) });
    await settle();
    session.reconnect();
    await flush();
    core.event({ event: 'shell.data', sessionId: 's2', data: piece(7) });
    await flush();
    await clock.advance(100);
    const acks = core.params('shell.ack').slice(2);
    expect(acks.filter((a) => a.sessionId === 's2')).toEqual([{ sessionId: 's2', bytes: 7 }]);
    expect(acks.filter((a) => a.sessionId === 's1').reduce((n, a) => n + (a.bytes as number), 0)).toBeLessThanOrEqual(5);
    // Lines of the page's own (traces, the end of a shell) are not the shell's output.
    core.event({ event: 'shell.exit', sessionId: 's2', code: 0 });
    await flush();
    await clock.advance(100);
    expect(core.params('shell.ack').slice(2 + acks.length)).toEqual([]);
  });

  it('takes a state and its message from the core', async () => {
    const { core, session, flush, tab } = await setup();
    session.open();
    await flush();
    core.event({ event: 'session.state', sessionId: 's1', state: 'error', message: 'обрыв' });
    await flush();
    expect(tab()).toMatchObject({ state: 'error', error: 'обрыв', sessionId: null });
  });

  it('closes at once a shell whose reply comes after the tab went away', async () => {
    const { core, session, flush } = await setup();
    let release = () => {};
    core.held['shell.open'] = (reply) => {
      release = reply;
    };
    session.open();
    await flush();
    session.dispose();
    release();
    await flush();
    expect(core.params('shell.close')).toEqual([{ sessionId: 's1' }]);
  });
});

describe('a refused login', () => {
  async function refused() {
    const s = await setup();
    s.core.handlers['shell.open'] = () => {
      throw new CoreRefusal('auth_failed', 'сервер не принял пароль');
    };
    s.session.open();
    await s.flush();
    return s;
  }

  it('shows the failure in red and asks for a login', async () => {
    const { term, tab, log, session } = await refused();
    expect(tab()).toMatchObject({ state: 'error', error: 'сервер не принял пароль' });
    expect(screen(term)).toContain('✗ сервер не принял пароль');
    expect(log).toEqual(['start', 'ask']);
    expect(session.waitingForSignIn).toBe(true);
  });

  it('does not dial again by itself while the prompt waits', async () => {
    const { core, session, flush } = await refused();
    expect(session.resume()).toBe(false);
    await flush();
    expect(core.params('shell.open')).toHaveLength(1);
    // the person asks for it: then it dials
    session.reconnect();
    await flush();
    expect(core.params('shell.open')).toHaveLength(2);
  });

  it('sends a one-off login with this and every later open, until it is refused again', async () => {
    const { core, session, flush, tab } = await refused();
    core.handlers['shell.open'] = () => ({ sessionId: 's7' });
    session.signInOnce({ username: 'deploy', password: 'pw' });
    await flush();
    expect(tab().state).toBe('ready');
    session.reconnect();
    await flush();
    const opens = core.params('shell.open');
    expect(opens.slice(1).map((p) => [p.username, p.password])).toEqual([['deploy', 'pw'], ['deploy', 'pw']]);
    core.handlers['shell.open'] = () => {
      throw new CoreRefusal('auth_failed', 'нет');
    };
    session.reconnect();
    await flush();
    session.reconnect();
    await flush();
    expect(core.params('shell.open').at(-1)).not.toHaveProperty('username');
  });

  it('a saved password replaces the one-off login', async () => {
    const { core, session, flush } = await refused();
    session.credentials = { username: 'a', password: 'b' };
    core.handlers['shell.open'] = () => ({ sessionId: 's2' });
    session.signedInSaved();
    await flush();
    expect(core.params('shell.open').at(-1)).not.toHaveProperty('password');
  });

  it('a plain error on a host tab does not ask for a login', async () => {
    const { core, session, flush, log } = await setup();
    core.handlers['shell.open'] = () => {
      throw new Error('не удалось подключиться к «web»');
    };
    session.open();
    await flush();
    expect(log).toEqual(['start']);
    expect(session.resume()).toBe(true);
  });
});

describe('reconnecting', () => {
  it('starts the new attempt on a line of its own', async () => {
    const { core, term, session, flush } = await setup();
    session.open();
    await flush();
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('user@web:~$ ') });
    await flush();
    core.held['shell.open'] = (reply) => {
      core.event({ event: 'ssh.trace', traceId: 'trace-2', stage: 'соединяюсь' });
      reply();
    };
    session.reconnect();
    await flush();
    expect(screen(term)).toMatch(/^user@web:~\$\n• соединяюсь$/m);
  });
});

describe('reconnecting by itself', () => {
  it.each([
    ['a closed host tab', 'h1', true],
    ['a closed local tab', null, false],
  ])('%s', async (_name, hostId, dials) => {
    const { core, session, flush } = await setup({ hostId });
    session.open();
    await flush();
    expect(session.resume()).toBe(false);
    core.event({ event: 'shell.exit', sessionId: 's1' });
    await flush();
    expect(session.resume()).toBe(dials);
    await flush();
    expect(core.params('shell.open')).toHaveLength(dials ? 2 : 1);
  });
});

describe('typing', () => {
  it('records the command typed after a prompt once its echo is on the screen', async () => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, 'user@web:~$ ls -la');
    session.typed('\r');
    await write(term, '\r\n');
    await clock.advance(250);
    expect(core.params('history.record')).toEqual([{ sessionId: 's1', command: 'ls -la' }]);
    expect(core.input()).toEqual(['\r']);
  });

  it('waits for the echo of the last keys when it comes late, and reads the line as it is when it never comes', async () => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, 'user@web:~$ v');
    session.typed('\r');
    await clock.advance(250);
    expect(core.params('history.record')).toEqual([]);
    await write(term, 'im file\r\n');
    await clock.advance(250);
    expect(core.params('history.record')).toEqual([{ sessionId: 's1', command: 'vim file' }]);
    // a program that takes Enter without echoing it
    await write(term, 'user@web:~$ top');
    session.typed('\r');
    await clock.advance(250 * 13);
    expect(core.params('history.record')).toEqual([{ sessionId: 's1', command: 'vim file' }, { sessionId: 's1', command: 'top' }]);
  });

  it('records a command that starts a full-screen program, which has left the shell\'s screen before the line is read', async () => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, 'user@web:~$ vim file');
    session.typed('\r');
    // vim answers at once: its own screen, with a line of its own under the cursor
    await write(term, '\r\n\x1b[?1049h\x1b[H~ $ not-a-command\x1b[1;1H');
    expect(term.buffer.active.type).toBe('alternate');
    await clock.advance(250);
    // inside the program, Enter reads the program's screen
    session.typed('\r');
    await clock.advance(250);
    expect(core.params('history.record')).toEqual([
      { sessionId: 's1', command: 'vim file' },
      { sessionId: 's1', command: 'not-a-command' },
    ]);
  });

  // A full scrollback drops its oldest rows as output comes, so every row moves up: the typed
  // line is followed, not its row number. Output longer than the scrollback pushes the line out
  // altogether, and what it held at Enter is taken.
  it.each([
    ['long output', 30],
    ['output longer than the scrollback', 200],
  ])('records the command when the scrollback is full and %s follows it', async (_name, lines) => {
    const { core, term, session, flush, clock } = await setup({ scrollback: 20 });
    session.open();
    await flush();
    await write(term, Array.from({ length: 60 }, (_, i) => `old ${i}`).join('\r\n'));
    await write(term, '\r\nuser@web:~$ cat big.log');
    session.typed('\r');
    await write(term, `\r\n${Array.from({ length: lines }, (_, i) => `user@web:~$ line ${i}`).join('\r\n')}`);
    await clock.advance(250);
    expect(core.params('history.record')).toEqual([{ sessionId: 's1', command: 'cat big.log' }]);
  });

  it.each([
    ['a line without a prompt', 'just some output'],
    ['an empty command', 'user@web:~$ '],
  ])('records nothing for %s', async (_name, line) => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, line);
    session.typed('\r');
    await clock.advance(300);
    expect(core.params('history.record')).toEqual([]);
  });

  it('pastes bracketed when the shell asks for it, and never records a paste', async () => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, '$ ');
    session.paste('echo 1\r');
    await write(term, '\x1b[?2004h');
    session.paste('echo 2\x1b[201~\r');
    await clock.advance(300);
    expect(core.input()).toEqual(['echo 1\r', '\x1b[200~echo 2\r\x1b[201~']);
    expect(core.params('history.record')).toEqual([]);
  });

  it('sends mouse reports outside UTF-8 as their bytes', async () => {
    const { core, session, flush } = await setup();
    session.open();
    await flush();
    session.typedBinary('\x1b[M \xff\x80');
    await settle();
    const data = core.params('shell.input')[0]?.data as string;
    expect(Array.from(atob(data), (c) => c.charCodeAt(0))).toEqual([0x1b, 0x5b, 0x4d, 0x20, 0xff, 0x80]);
  });

  it('sends nothing without a shell', async () => {
    const { core, session } = await setup();
    session.typed('ls\r');
    session.paste('x');
    session.resize(100, 30);
    await settle();
    expect(core.methods().filter((m) => m.startsWith('shell.'))).toEqual([]);
  });
});

describe('run and tail for the assistant', () => {
  it('gives back what the command printed after the cursor row', async () => {
    const { core, term, session, flush, clock } = await setup();
    session.open();
    await flush();
    await write(term, 'old output\r\nuser@web:~$ ');
    const result = session.run('uname');
    await settle();
    expect(core.input()).toEqual(['uname\r']);
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('uname\r\nLinux\r\n\r\n\r\n\r\nuser@web:~$ ') });
    await flush();
    await clock.advance(699);
    let done = false;
    void result.then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    await clock.advance(1);
    await expect(result).resolves.toBe('Linux\n\nuser@web:~$');
  });

  it('gives back the whole output when the scrollback is full and moves under it', async () => {
    const { core, term, session, flush, clock } = await setup({ scrollback: 20 });
    session.open();
    await flush();
    await write(term, `${Array.from({ length: 60 }, (_, i) => `old ${i}`).join('\r\n')}\r\nuser@web:~$ `);
    const result = session.run('seq 10');
    await settle();
    const numbers = Array.from({ length: 10 }, (_, i) => `${i + 1}`);
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64(`seq 10\r\n${numbers.join('\r\n')}\r\nuser@web:~$ `) });
    await flush();
    await clock.advance(700);
    await expect(result).resolves.toBe(`${numbers.join('\n')}\nuser@web:~$`);
  });

  it('returns after the first quiet wait when the shell prints nothing', async () => {
    const { session, flush, clock } = await setup();
    session.open();
    await flush();
    let done = false;
    const result = session.run('true').then((t) => {
      done = true;
      return t;
    });
    await clock.advance(4_999);
    expect(done).toBe(false);
    await clock.advance(1);
    await expect(result).resolves.toBe('');
  });

  it('refuses without a shell, and reads the last rows', async () => {
    const { term, session } = await setup();
    await expect(session.run('ls')).rejects.toThrow(NOT_CONNECTED_TERMINAL);
    await write(term, 'a\r\nb\r\nc');
    expect(session.tail(term.rows - 1)).toBe('b\nc');
  });
});

describe('the folder for a files tab', () => {
  /** A shell at its prompt that ran `start` (typed, with its echo) and then showed `after`. */
  async function ran(start: string | null, after = '') {
    const s = await setup();
    s.session.open();
    await s.flush();
    await write(s.term, '\x1b]7;file://web/srv/app%20one\x07user@web:/srv/app one$ ');
    if (start !== null) {
      await write(s.term, start);
      s.session.typed('\r');
      await write(s.term, `\r\n${after}`);
    }
    return s;
  }

  it.each([
    ['cat waits for its input', 'cat', ''],
    ['a program shows a prompt of its own', 'mysql', 'mysql> '],
    ['sudo asks for a password', 'sudo -i', '[sudo] password for user: '],
    ['a full-screen program holds the screen', 'vim notes', '\x1b[?1049h\x1b[H~'],
  ])('types nothing when %s, and gives the last folder the shell reported', async (_what, start, after) => {
    const { core, session } = await ran(start, after);
    const before = core.input().length;
    await expect(session.folder('n0nce')).resolves.toEqual({ folder: '/srv/app one', busy: true });
    expect(core.input().length).toBe(before);
  });

  it('asks the shell at its prompt, also once a program has given the prompt back', async () => {
    const { core, term, session, flush, clock } = await ran('mysql', 'mysql> exit');
    // the program's own prompt line does not count as the shell's
    session.typed('\r');
    await write(term, '\r\nBye\r\nuser@web:/tmp$ ');
    const asked = session.folder('n0nce');
    await settle();
    expect(core.input().at(-1)).toBe(` printf '%s%s\\n' "n0nce$((6*7))=" "$PWD"\r`);
    core.event({ event: 'shell.data', sessionId: 's1', data: textToBase64('printf …\r\nn0nce42=/tmp\r\nuser@web:/tmp$ ') });
    await flush();
    await clock.advance(700);
    await expect(asked).resolves.toEqual({ folder: '/tmp', busy: false });
    // the answer is the last folder known from now on
    await write(term, 'cat');
    session.typed('\r');
    await write(term, '\r\n');
    await expect(session.folder('n0nce')).resolves.toEqual({ folder: '/tmp', busy: true });
  });

  it('forgets the folder and the running command of a shell that ended: none known opens home', async () => {
    const { session, term, flush } = await ran('sleep 100');
    session.reconnect();
    await flush();
    await write(term, 'user@web:~$ sleep 5');
    session.typed('\r');
    await write(term, '\r\n');
    await expect(session.folder('n0nce')).resolves.toEqual({ folder: null, busy: true });
  });
});
