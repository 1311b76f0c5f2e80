import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

export const SSH_USER = 'qtest';
export const SSH_PASSWORD = 'qtest-pass-1';

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const c = connect({ host: '127.0.0.1', port });
    c.once('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.once('error', () => resolve(false));
  });
}

/** Whether the loopback sshd can run here: the daemon and the test user (scripts/setup makes it). */
export function sshdAvailable(): boolean {
  const user = spawnSync('id', ['-u', SSH_USER]).status === 0;
  const daemon = spawnSync('test', ['-x', '/usr/sbin/sshd']).status === 0;
  return user && daemon && process.getuid?.() === 0;
}

/** An OpenSSH server on 127.0.0.1 with a fresh host key, password sign-in for the test user,
 *  stopped by its pid. */
export class LoopbackSshd {
  private child: ChildProcess | null = null;
  private log = '';
  port = 0;
  private readonly dir: string;

  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'quorl-e2e-sshd-'));
    // sshd reads the files as root but checks the folder is not writable by others.
    chmodSync(this.dir, 0o755);
  }

  async start(): Promise<void> {
    mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
    const key = join(this.dir, 'host_key');
    const gen = spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'e2e-host', '-f', key]);
    if (gen.status !== 0) throw new Error(`ssh-keygen: ${gen.stderr}`);
    this.port = await freePort();
    const cfg = join(this.dir, 'sshd_config');
    writeFileSync(cfg, [
      `Port ${this.port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${key}`,
      'PidFile none',
      'UsePAM no',
      'StrictModes no',
      'PasswordAuthentication yes',
      'KbdInteractiveAuthentication no',
      'PubkeyAuthentication no',
      'Subsystem sftp internal-sftp',
      'LogLevel VERBOSE',
      '',
    ].join('\n'));
    const child = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', cfg], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.child = child;
    child.stderr?.on('data', (d: Buffer) => {
      this.log += d.toString();
    });
    for (let i = 0; i < 300; i++) {
      if (child.exitCode !== null) break;
      if (await portOpen(this.port)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`sshd did not start: ${this.log}`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null) {
      const exited = new Promise<void>((r) => child.once('exit', () => r()));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(this.dir, { recursive: true, force: true });
  }

  get output(): string {
    return this.log;
  }
}

/** Calls methods on a core over its /rpc socket, as a second client of the same user. */
export class CoreClient {
  private next = 1;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();

  private constructor(private readonly ws: WebSocket) {
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data)) as { id?: number; ok?: boolean; result?: unknown; error?: { message?: string } };
      if (typeof msg.id !== 'number' || 'event' in msg) return;
      const w = this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.ok) w.resolve(msg.result);
      else w.reject(new Error(msg.error?.message ?? 'error'));
    });
  }

  static open(port: number, token: string): Promise<CoreClient> {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/rpc?token=${encodeURIComponent(token)}`);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new CoreClient(ws)));
      ws.once('error', reject);
    });
  }

  call<T = unknown>(method: string, params?: unknown): Promise<T> {
    const id = this.next++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.ws.send(JSON.stringify(params === undefined ? { id, method } : { id, method, params }));
    });
  }

  close(): void {
    this.ws.close();
  }
}
