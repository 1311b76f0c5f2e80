import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext } from 'playwright-core';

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

/** A core that browsers reach over the network runs without a core token; the server's option
 *  for that is --no-token. Without it the remote-mode suites cannot run, and say so. */
export function requireOpenServer(): boolean {
  if (!requireServer()) return false;
  if (serverHasOption('--no-token')) return true;
  console.warn('skipping remote-mode browser tests: quorl-server has no --no-token option to run without a core token');
  return false;
}

export interface ServerOptions {
  /** Core token that /rpc requires; none admits every socket (a remote core). */
  token?: string;
  local?: boolean;
  ensureUser?: boolean;
}

export class CoreServer {
  private child: ChildProcess | null = null;
  port = 0;
  readonly dataDir: string;

  constructor(private readonly opts: ServerOptions) {
    this.dataDir = mkdtempSync(join(tmpdir(), 'quorl-e2e-data-'));
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Starts the server (on its earlier port after a stop) and waits for its bound address. */
  async start(): Promise<void> {
    const bin = serverBinary();
    if (!bin) throw new Error('no core server binary');
    const args = ['--data', this.dataDir, '--addr', `127.0.0.1:${this.port}`, '--static', ensureDist()];
    args.push(...(this.opts.token ? ['--token', this.opts.token] : ['--no-token']));
    if (this.opts.local) args.push('--local');
    if (this.opts.ensureUser) args.push('--ensure-user');
    const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: this.dataDir } });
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
    rmSync(this.dataDir, { recursive: true, force: true });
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
