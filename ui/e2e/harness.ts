import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { WebSocket, WebSocketServer } from 'ws';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const artifactsDir = join(uiDir, 'e2e-artifacts');

/** Where the core server binary is: the folder in QUORL_BIN (scripts/test sets it). */
export function serverBinary(): string | null {
  const dir = process.env.QUORL_BIN;
  const bin = dir ? join(resolve(dir), 'quorl-server') : null;
  return bin && existsSync(bin) ? bin : null;
}

/** In CI a missing server fails the suite; on a developer's machine the suite is skipped. */
export function requireServer(): boolean {
  if (serverBinary()) return true;
  const where = process.env.QUORL_BIN ? `${process.env.QUORL_BIN}/quorl-server` : 'QUORL_BIN is not set';
  if (process.env.CI === 'true') {
    throw new Error(`browser tests need the core server binary, not found (${where}); build it with scripts/build test`);
  }
  console.warn(`skipping browser tests: no core server (${where})`);
  return false;
}

/** Builds the page once when ui/dist is missing (scripts/build normally has made it). */
export function ensureDist(): string {
  const dist = join(uiDir, 'dist');
  if (!existsSync(join(dist, 'index.html'))) {
    const r = spawnSync('npm', ['run', 'build', '--silent'], { cwd: uiDir, stdio: 'inherit' });
    if (r.status !== 0) throw new Error('npm run build failed');
  }
  return dist;
}

/** Whether the server's usage text lists a command-line option. */
export function serverHasOption(option: string): boolean {
  const bin = serverBinary();
  if (!bin) return false;
  const r = spawnSync(bin, ['--help'], { encoding: 'utf8' });
  return `${r.stdout}${r.stderr}`.includes(option);
}

export interface ServerOptions {
  /** Core token that /rpc requires; none gives a core that browsers reach over the network,
   *  which admits every socket and lets the page sign in itself. */
  token?: string;
  local?: boolean;
  ensureUser?: boolean;
  /** More arguments (such as --service timeweb=URL for a stand-in). */
  args?: string[];
  /** More environment (such as a PATH with fake command-line tools first). */
  env?: Record<string, string>;
}

export class CoreServer {
  private child: ChildProcess | null = null;
  private front: OpenFront | null = null;
  private innerToken: string | null = null;
  private readonly noTokenOption: boolean;
  port = 0;
  readonly dataDir: string;

  constructor(private readonly opts: ServerOptions) {
    this.dataDir = mkdtempSync(join(tmpdir(), 'quorl-e2e-data-'));
    this.noTokenOption = !opts.token && serverHasOption('--no-token');
  }

  /** Where the page is loaded from (and so, in remote mode, the core it talks to). */
  get origin(): string {
    return `http://127.0.0.1:${this.front ? this.front.port : this.port}`;
  }

  /** The port the page's /rpc address names. */
  get pagePort(): number {
    return this.front ? this.front.port : this.port;
  }

  /** Starts the server (on its earlier port after a stop) and waits for its bound address. */
  async start(): Promise<void> {
    const bin = serverBinary();
    if (!bin) throw new Error('no core server binary');
    const args = ['--data', this.dataDir, '--addr', `127.0.0.1:${this.port}`, '--static', ensureDist()];
    if (this.opts.token) args.push('--token', this.opts.token);
    else if (this.noTokenOption) args.push('--no-token');
    else args.push('--token', (this.innerToken ??= randomUUID()));
    if (this.opts.local) args.push('--local');
    if (this.opts.ensureUser) args.push('--ensure-user');
    if (this.opts.args) args.push(...this.opts.args);
    const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: this.dataDir, ...this.opts.env } });
    this.child = child;
    let errors = '';
    child.stderr?.on('data', (d: Buffer) => {
      errors += d.toString();
    });
    this.port = await new Promise<number>((resolvePort, reject) => {
      let out = '';
      const onData = (d: Buffer) => {
        out += d.toString();
        const m = /127\.0\.0\.1:(\d+)/.exec(out);
        if (m && Number(m[1]) > 0) {
          child.stdout?.off('data', onData);
          child.stdout?.resume();
          resolvePort(Number(m[1]));
        }
      };
      child.stdout?.on('data', onData);
      child.once('exit', (code) => reject(new Error(`quorl-server exited with ${code}: ${errors}${out}`)));
    });
    if (this.innerToken && !this.front) this.front = await OpenFront.start(ensureDist(), () => this.port, this.innerToken);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise<void>((r) => child.once('exit', () => r()));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  }

  async dispose(): Promise<void> {
    await this.stop();
    await this.front?.close();
    this.front = null;
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

/** Stands in front of a server that always wants its core token, for the remote-mode suites
 *  while quorl-server has no option to run without one: it serves the page and passes each
 *  /rpc socket on to the server with the token added, frame by frame, closing the page's socket
 *  when the server's closes (or cannot be reached), so restarts look the same to the page. */
class OpenFront {
  private constructor(private readonly server: Server, readonly port: number) {}

  static async start(dist: string, backendPort: () => number, token: string): Promise<OpenFront> {
    const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };
    const server = createServer((req, res) => {
      const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
      let file = join(dist, path);
      if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    });
    const wss = new WebSocketServer({ noServer: true });
    server.on('upgrade', (req, socket, head) => {
      if (new URL(req.url ?? '/', 'http://x').pathname !== '/rpc') return socket.destroy();
      const back = new WebSocket(`ws://127.0.0.1:${backendPort()}/rpc?token=${encodeURIComponent(token)}`);
      back.once('error', () => socket.destroy());
      back.once('open', () => {
        wss.handleUpgrade(req, socket, head, (page) => {
          page.on('message', (d, binary) => back.readyState === WebSocket.OPEN && back.send(d, { binary }));
          back.on('message', (d, binary) => page.readyState === WebSocket.OPEN && page.send(d, { binary }));
          page.on('close', () => back.close());
          back.on('close', () => page.terminate());
          back.on('error', () => page.terminate());
        });
      });
    });
    const port = await new Promise<number>((r) => server.listen(0, '127.0.0.1', () => r((server.address() as AddressInfo).port)));
    return new OpenFront(server, port);
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((r) => this.server.close(() => r()));
  }
}

/** Debian's Chromium with a fresh profile, headless and offline apart from loopback. */
export async function launchBrowser(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'quorl-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage',
    ],
    viewport: { width: 1280, height: 800 },
    locale: 'ru-RU',
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function artifactPath(name: string): string {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/** The start script of the desktop window: the core's port and token, and a bridge that
 *  records what the page asks of the window. */
export function desktopInitScript(local: { port: number; token: string } | null): string {
  return `
    window.__bridgeCalls = [];
    window.__QUORL_DESKTOP__ = {
      invoke: async (command, args) => { window.__bridgeCalls.push(['invoke', command, args]); return null; },
      saveDialog: async (o) => { window.__bridgeCalls.push(['saveDialog', o]); return '/tmp/chosen'; },
      minimize: () => window.__bridgeCalls.push(['minimize']),
      toggleMaximize: () => window.__bridgeCalls.push(['toggleMaximize']),
      isMaximized: async () => false,
      close: () => window.__bridgeCalls.push(['close']),
      startDragging: () => window.__bridgeCalls.push(['startDragging']),
    };
    ${local ? `window.__QUORL_LOCAL__ = ${JSON.stringify(local)};` : ''}
  `;
}

/**
 * A desktop-mode core (local, its user ensured) and a browser for one describe block, started
 * before its tests and stopped after them. `open` gives a page of the app as the desktop window
 * shows it, once its channel is open; extra init scripts run after the start script.
 */
export function localCoreSuite(token: string, more: Pick<ServerOptions, 'args' | 'env'> = {}) {
  const server = new CoreServer({ token, local: true, ensureUser: true, ...more });
  let browser: Awaited<ReturnType<typeof launchBrowser>> | undefined;
  beforeAll(async () => {
    await server.start();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server.dispose();
  });
  return {
    server,
    context: (): BrowserContext => browser!.context,
    async open(...initScripts: string[]): Promise<Page> {
      const page = await browser!.context.newPage();
      await page.addInitScript(desktopInitScript({ port: server.port, token }));
      for (const script of initScripts) await page.addInitScript(script);
      await page.goto(`${server.origin}/`);
      await page.locator('.chip[data-status="open"]').waitFor();
      return page;
    },
  };
}
