#!/usr/bin/env node
// A flood of terminal output through an SSH shell into the page, against the same flood fed
// straight into the headless terminal emulator in Node.
//
//   QUORL_BIN=build/<dir>/bin node bench/ui-terminal/flood.mjs [MiB]
//
// Page side: quorl-server (local mode) serves the built page (ui/dist) to Debian's Chromium; a
// terminal tab opens an SSH shell on a loopback sshd (user qtest, made by scripts/setup; run as
// root) and runs a command that prints MiB mebibytes of text lines followed by an end mark. The
// time runs from the Enter key until the end mark is on the terminal's screen, so it covers the
// SSH channel, the core, the WebSocket, base64, the emulator's parser and its renderer.
// Node side: the same bytes as the pseudo-terminal delivers them (each line ending in CR LF),
// written in 16 KiB chunks into @xterm/headless of the same size, timed until the last write's
// callback, with at most 1 MiB handed to the emulator and not yet parsed, as the page does (the
// emulator throws away writes beyond its own limit). The ratio is page time over Node time.
// For reading the two, a third line gives the same flood over /rpc into Node with no emulator
// at all: what the SSH channel, the core and the WebSocket take on their own.
//
// Which renderer draws is the page's own choice (WebGL on graphics hardware, DOM otherwise); the
// arguments after MiB force renderers to compare, e.g. `64 auto webgl dom`. For each, the page's
// responsiveness during the flood: the longest gap between timer ticks (how long a key would
// wait), between animation frames, the longest task the browser reports, and the page's peak
// script heap. Then an endless flood (`yes`) runs for CTRLC_AFTER_MS (default 5000) and Ctrl+C
// is typed: the time until the shell's fresh prompt is on the terminal's screen. The first flood
// of a fresh page pays once for compiling the hot paths and growing the scrollback; WARM=bytes
// runs a flood of that size first, so the figures are those of a page in use.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '../../ui');
const require = createRequire(join(uiDir, 'package.json'));
const { chromium } = require('playwright-core');
const { Terminal } = require('@xterm/headless');
const WebSocket = require('ws');

const MIB = Number(process.argv[2] ?? 64);
const RENDERERS = process.argv.length > 3 ? process.argv.slice(3) : ['auto'];
const CTRLC_AFTER_MS = Number(process.env.CTRLC_AFTER_MS ?? 5000);
const PROMPT = 'FLOOD-PROMPT>';
// PROFILE=file.cpuprofile keeps the page's CPU profile of the first flood (open it in a
// browser's developer tools) and prints the functions that took the most time of their own.
const PROFILE = process.env.PROFILE ?? '';
const TOTAL = MIB * 1024 * 1024;
const LINE = 'the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmno';
const TOKEN = 'bench-ui-terminal-token-0123456789';
const USER = 'qtest';
const PASSWORD = 'qtest-pass-1';

const cleanups = [];
const cleanup = async () => {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch {
      /* best effort */
    }
  }
};

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

function portOpen(port) {
  return new Promise((res) => {
    const c = connect({ host: '127.0.0.1', port });
    c.once('connect', () => (c.destroy(), res(true)));
    c.once('error', () => res(false));
  });
}

async function stopChild(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

async function startSshd() {
  const dir = mkdtempSync(join(tmpdir(), 'quorl-bench-sshd-'));
  chmodSync(dir, 0o755);
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync('/run/sshd', { recursive: true });
  const key = join(dir, 'host_key');
  if (spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]).status !== 0) throw new Error('ssh-keygen failed');
  const port = await freePort();
  const cfg = join(dir, 'sshd_config');
  writeFileSync(cfg, [`Port ${port}`, 'ListenAddress 127.0.0.1', `HostKey ${key}`, 'PidFile none', 'UsePAM no', 'StrictModes no',
    'PasswordAuthentication yes', 'KbdInteractiveAuthentication no', 'PubkeyAuthentication no', ''].join('\n'));
  const child = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', cfg], { stdio: 'ignore' });
  cleanups.push(() => stopChild(child));
  for (let i = 0; i < 300 && child.exitCode === null; i++) {
    if (await portOpen(port)) return port;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('sshd did not start');
}

async function startCore() {
  const bin = process.env.QUORL_BIN ? join(resolve(process.env.QUORL_BIN), 'quorl-server') : '';
  if (!bin || !existsSync(bin)) throw new Error('set QUORL_BIN to the folder of quorl-server');
  const dist = join(uiDir, 'dist');
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first: npm run build in ui/');
  const data = mkdtempSync(join(tmpdir(), 'quorl-bench-data-'));
  cleanups.push(() => rmSync(data, { recursive: true, force: true }));
  const child = spawn(bin, ['--data', data, '--addr', '127.0.0.1:0', '--static', dist, '--token', TOKEN, '--local', '--ensure-user'],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, HOME: data } });
  cleanups.push(() => stopChild(child));
  return new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /127\.0\.0\.1:(\d+)/.exec(out);
      if (m && Number(m[1]) > 0) res(Number(m[1]));
    });
    child.once('exit', (code) => rej(new Error(`quorl-server exited with ${code}`)));
  });
}

function coreCall(port, method, params) {
  return new Promise((res, rej) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/rpc?token=${TOKEN}`);
    ws.once('error', rej);
    ws.once('open', () => ws.send(JSON.stringify({ id: 1, method, params })));
    ws.on('message', (d) => {
      const msg = JSON.parse(String(d));
      if (msg.id !== 1) return;
      ws.close();
      if (msg.ok) res(msg.result);
      else rej(new Error(msg.error?.message));
    });
  });
}

/** The flood over /rpc into Node, decoded and scanned for the end mark, no emulator. */
function channelFlood(corePort, hostId) {
  return new Promise((res, rej) => {
    const ws = new WebSocket(`ws://127.0.0.1:${corePort}/rpc?token=${TOKEN}`);
    let session = null;
    let started = 0;
    let bytes = 0;
    let events = 0;
    let tail = '';
    let prompt = false;
    ws.once('error', rej);
    ws.once('open', () => ws.send(JSON.stringify({ id: 1, method: 'shell.open', params: { hostId, cols: 120, rows: 40 } })));
    const input = (text) => ws.send(JSON.stringify({ id: 2, method: 'shell.input', params: { sessionId: session, data: Buffer.from(text).toString('base64') } }));
    ws.on('message', (d) => {
      const msg = JSON.parse(String(d));
      if (msg.id === 1) {
        if (!msg.ok) return rej(new Error(msg.error?.message));
        session = msg.result.sessionId;
        return;
      }
      if (msg.event !== 'shell.data' || msg.sessionId !== session) return;
      const chunk = Buffer.from(msg.data, 'base64');
      if (!prompt) {
        tail = (tail + chunk.toString('latin1')).slice(-200);
        if (/[$#] $/.test(tail)) {
          prompt = true;
          tail = '';
          started = performance.now();
          input(`yes '${LINE}' | head -c ${TOTAL}; echo FLOOD-$((40+2))-END\r`);
        }
        return;
      }
      bytes += chunk.length;
      events++;
      // The mark is looked for before the tail is cut: the prompt after it may come in the
      // same piece and be longer than the tail kept.
      const seen = tail + chunk.toString('latin1');
      tail = seen.slice(-64);
      if (seen.includes('FLOOD-42-END')) {
        const ms = performance.now() - started;
        ws.close();
        res({ ms, bytes, events });
      }
    });
  });
}

// The page's heartbeat: timer ticks, animation frames and the browser's long-task reports,
// collected between start() and stop(); and a count of the output bytes the page's sockets
// received, to tell how much was still on its way to the page when Ctrl+C was typed.
const HEARTBEAT = `window.__received = 0;
{
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (ev) => {
        if (typeof ev.data === 'string' && ev.data.includes('"shell.data"')) window.__received += Math.floor(ev.data.length * 3 / 4);
      });
    }
  };
}
window.__beat = (() => {
  let on = false, began = 0, lastTick = 0, lastFrame = 0, tick = 0, tickAt = 0, frame = 0, task = 0, tasks = 0, heap = 0;
  const sample = () => { heap = Math.max(heap, performance.memory?.usedJSHeapSize ?? 0); };
  const onTick = () => {
    if (!on) return;
    const now = performance.now();
    if (now - lastTick > tick) { tick = now - lastTick; tickAt = lastTick - began; }
    lastTick = now;
    sample();
    setTimeout(onTick, 0);
  };
  const onFrame = (now) => {
    if (!on) return;
    if (lastFrame) frame = Math.max(frame, now - lastFrame);
    lastFrame = now;
    requestAnimationFrame(onFrame);
  };
  try {
    new PerformanceObserver((list) => {
      if (!on) return;
      for (const e of list.getEntries()) { tasks++; task = Math.max(task, e.duration); }
    }).observe({ type: 'longtask' });
  } catch {}
  return {
    start() {
      on = true; tick = tickAt = frame = task = tasks = heap = 0; began = lastTick = performance.now(); lastFrame = 0;
      setTimeout(onTick, 0); requestAnimationFrame(onFrame);
    },
    stop() { on = false; return { tick, tickAt, frame, task, tasks, heap }; },
  };
})();`;

/** The rows on the terminal's screen, read from the widget's buffer whichever renderer draws. */
function screenRows() {
  const el = document.querySelector('.term-tab [data-renderer]');
  const term = el?.xterm;
  if (!term) return [];
  const buf = term.buffer.active;
  const rows = [];
  for (let y = buf.viewportY; y < buf.viewportY + term.rows; y++) rows.push(buf.getLine(y)?.translateToString(true) ?? '');
  return rows;
}

/** The functions with the most time of their own in a CPU profile, with where they are. */
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i] ?? 0));
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`page profile, ${(total / 1000).toFixed(0)} ms sampled; most time of their own:`);
  for (const [key, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
    console.log(`  ${(us / 1000).toFixed(0).padStart(7)} ms ${((100 * us) / total).toFixed(1).padStart(5)}%  ${key}`);
  }
}

async function pageFlood(corePort, renderer) {
  const profile = mkdtempSync(join(tmpdir(), 'quorl-bench-chromium-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage', '--enable-precise-memory-info'],
    viewport: { width: 1280, height: 800 },
  });
  cleanups.push(() => context.close());
  const page = await context.newPage();
  await page.addInitScript(`window.__QUORL_DESKTOP__ = { invoke: async () => null, saveDialog: async () => null, minimize() {}, toggleMaximize() {}, isMaximized: async () => false, close() {}, startDragging() {} };
    window.__QUORL_LOCAL__ = ${JSON.stringify({ port: corePort, token: TOKEN })};
    ${renderer === 'auto' ? "localStorage.removeItem('quorl.terminalRenderer');" : `localStorage.setItem('quorl.terminalRenderer', '${renderer}');`}
    ${HEARTBEAT}`);
  await page.goto(`http://127.0.0.1:${corePort}/`);
  await page.locator('.host-card[data-host="flood"] button[aria-label="Терминал"]').click();
  await page.locator('.term-tab[data-state="ready"]').waitFor({ timeout: 30_000 });
  const drawn = await page.locator('.term-tab [data-renderer]').getAttribute('data-renderer');
  const gl = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl?.getExtension('WEBGL_debug_renderer_info');
    return gl ? String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER)) : 'no WebGL2';
  });
  const input = page.locator('.xterm-helper-textarea');
  await input.focus();
  const screenHas = (text) => page.waitForFunction(`(${screenRows})().some((r) => r.includes(${JSON.stringify(text)}))`, null,
    { polling: 'raf', timeout: 600_000 });
  // The grid the shell was given, for the Node side; a prompt of its own for the Ctrl+C probe.
  await page.keyboard.type(`PS1='${PROMPT} '; echo GRID-$(stty size | tr " " x)-DONE`);
  await page.keyboard.press('Enter');
  await screenHas('-DONE');
  const grid = await page.evaluate(`(${screenRows})().join('\\n')`).then((text) => {
    const m = /GRID-(\d+)x(\d+)-DONE/.exec(text);
    return { rows: Number(m[1]), cols: Number(m[2]) };
  });

  if (process.env.WARM) {
    await page.keyboard.type(`yes '${LINE}' | head -c ${Number(process.env.WARM)}; echo WARM-$((1+1))-DONE`);
    await page.keyboard.press('Enter');
    await screenHas('WARM-2-DONE');
  }
  // The same heartbeat with nothing to do: what the shared machine alone costs the page.
  await page.evaluate(() => window.__beat.start());
  await page.waitForTimeout(3000);
  const idle = await page.evaluate(() => window.__beat.stop());

  await page.keyboard.type(`clear; yes '${LINE}' | head -c ${TOTAL}; echo FLOOD-$((40+2))-END`);
  const cdp = PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await page.evaluate(() => window.__beat.start());
  const started = performance.now();
  await page.keyboard.press('Enter');
  await screenHas('FLOOD-42-END');
  const ms = performance.now() - started;
  const beat = await page.evaluate(() => window.__beat.stop());
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(PROFILE, JSON.stringify(profile));
    printProfile(profile);
  }

  // An endless flood, then Ctrl+C: until the fresh prompt, alone on its row, is on the screen.
  await page.keyboard.type(`clear; yes '${LINE}'`);
  await page.keyboard.press('Enter');
  await page.evaluate(() => window.__beat.start());
  await page.waitForTimeout(CTRLC_AFTER_MS);
  const promptAlone = `(${screenRows})().some((r) => r.trimEnd() === ${JSON.stringify(PROMPT)})`;
  if (await page.evaluate(promptAlone)) throw new Error('the endless flood did not start');
  const receivedBefore = await page.evaluate(() => window.__received);
  const typed = performance.now();
  await page.keyboard.press('Control+C');
  await page.waitForFunction(promptAlone, null, { polling: 'raf', timeout: 600_000 });
  const ctrlC = performance.now() - typed;
  const afterCtrlC = (await page.evaluate(() => window.__received)) - receivedBefore;
  const endless = await page.evaluate(() => window.__beat.stop());
  await context.close();
  return { ms, grid, drawn, gl, idle, beat, ctrlC, afterCtrlC, endless };
}

function nodeFlood(grid) {
  const term = new Terminal({ cols: grid.cols, rows: grid.rows, scrollback: 10_000, allowProposedApi: true });
  const lines = Math.floor(TOTAL / (LINE.length + 1));
  const rest = TOTAL - lines * (LINE.length + 1);
  // What the pseudo-terminal sends: every line feed turned into CR LF.
  const text = `${LINE}\r\n`.repeat(lines) + LINE.slice(0, rest);
  const bytes = new TextEncoder().encode(text);
  const CHUNK = 16 * 1024;
  const LIMIT = 1024 * 1024;
  return new Promise((res) => {
    const started = performance.now();
    let next = 0;
    let inFlight = 0;
    const pump = () => {
      while (inFlight < LIMIT && next < bytes.length) {
        const piece = bytes.subarray(next, next + CHUNK);
        next += piece.length;
        inFlight += piece.length;
        const last = next >= bytes.length;
        term.write(piece, () => {
          inFlight -= piece.length;
          if (last) res({ ms: performance.now() - started });
          else pump();
        });
      }
    };
    pump();
  });
}

async function main() {
  if (process.getuid?.() !== 0 || spawnSync('id', ['-u', USER]).status !== 0) throw new Error(`run as root with the ${USER} user present (scripts/setup)`);
  const sshPort = await startSshd();
  const corePort = await startCore();
  const host = await coreCall(corePort, 'hosts.create', {
    name: 'flood', hostname: '127.0.0.1', port: sshPort, username: USER, protocol: 'sftp', authKind: 'password', password: PASSWORD,
  });
  const channel = await channelFlood(corePort, host.id);
  const pages = [];
  for (const renderer of RENDERERS) pages.push({ renderer, ...(await pageFlood(corePort, renderer)) });
  const node = await nodeFlood(pages[0].grid);
  const rate = (ms) => (MIB / (ms / 1000)).toFixed(1);
  const ms = (x) => `${x.toFixed(0)} ms`;
  console.log(`flood: ${MIB} MiB of ${LINE.length + 1}-byte lines, grid ${pages[0].grid.cols}x${pages[0].grid.rows}`);
  console.log(`node (@xterm/headless, 16 KiB writes): ${ms(node.ms)}, ${rate(node.ms)} MiB/s`);
  console.log(`channel alone (SSH shell -> core -> WebSocket -> Node, no emulator): ${ms(channel.ms)}, ${rate(channel.ms)} MiB/s, ${channel.events} shell.data events of ${(channel.bytes / channel.events / 1024).toFixed(1)} KiB on average`);
  for (const p of pages) {
    console.log(`page, renderer ${p.drawn} (asked: ${p.renderer}; WebGL2 here: ${p.gl}):`);
    console.log(`  SSH shell -> core -> WebSocket -> xterm.js in Chromium: ${ms(p.ms)}, ${rate(p.ms)} MiB/s, ratio page/node ${(p.ms / node.ms).toFixed(2)}`);
    const stalls = (b) => `longest timer gap ${ms(b.tick)} (at ${(b.tickAt / 1000).toFixed(1)} s), frame gap ${ms(b.frame)}, long tasks ${b.tasks} (longest ${ms(b.task)}), peak heap ${(b.heap / 2 ** 20).toFixed(0)} MiB`;
    console.log(`  idle for 3 s:     ${stalls(p.idle)}`);
    console.log(`  during the flood: ${stalls(p.beat)}`);
    console.log(`  endless flood for ${CTRLC_AFTER_MS} ms, Ctrl+C to prompt: ${ms(p.ctrlC)} (output received meanwhile ${(p.afterCtrlC / 2 ** 20).toFixed(1)} MiB); ${stalls(p.endless)}`);
  }
}

main().then(cleanup, async (err) => {
  console.error(err instanceof Error ? err.message : err);
  await cleanup();
  process.exitCode = 1;
});
