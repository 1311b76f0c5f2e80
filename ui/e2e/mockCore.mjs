// A stand-in core server for working on the page without the real one: the same command line,
// static files, /rpc with the core token, and canned answers for the methods the frame uses.
// Not used by the committed suites, which run the real quorl-server.
import { createServer } from 'node:http';
import { readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { join, extname } from 'node:path';
import { randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const flag = (name) => args.includes(name);
if (flag('--help')) {
  console.log('usage: mockCore [--data DIR] [--addr HOST:PORT] [--token TOKEN | --no-token] [--static DIR] [--local] [--ensure-user]');
  process.exit(0);
}
const [host, port] = (opt('--addr') ?? '127.0.0.1:0').split(':');
const token = opt('--token');
const staticDir = opt('--static');
const local = flag('--local');
const ensureUser = flag('--ensure-user');

const dataFile = join(opt('--data') ?? '/tmp', 'mock-core.json');
const saved = existsSync(dataFile) ? JSON.parse(readFileSync(dataFile, 'utf8')) : { users: [], sessions: [] };
const users = new Map(saved.users); // name -> password
const sessions = new Map(saved.sessions); // token -> name
const persist = () => writeFileSync(dataFile, JSON.stringify({ users: [...users], sessions: [...sessions] }));
let log = 'INFO quorl_server: ядро слушает\n';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };
const server = createServer((req, res) => {
  if (!staticDir) return res.writeHead(404).end();
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  let file = join(staticDir, path);
  if (!file.startsWith(staticDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(staticDir, 'index.html');
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});

const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname !== '/rpc') return socket.destroy();
  if (token && url.searchParams.get('token') !== token) {
    socket.end('HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => serve(ws));
});

function serve(ws) {
  let user = ensureUser ? { id: 'local', username: 'local' } : null;
  const need = () => {
    if (!user) throw new Error('Нужно войти');
  };
  const signIn = (name) => {
    const t = randomUUID();
    sessions.set(t, name);
    persist();
    user = { id: name, username: name };
    return { token: t, user };
  };
  const methods = {
    'auth.status': () => ({ initialized: users.size > 0, user }),
    'auth.bootstrap': (p) => {
      if (users.size > 0) throw new Error('Пользователь уже создан, войдите');
      users.set(p.username, p.password);
      return signIn(p.username);
    },
    'auth.login': (p) => {
      if (users.get(p.username) !== p.password) throw new Error('Неверное имя пользователя или пароль');
      return signIn(p.username);
    },
    'auth.resume': (p) => {
      const name = sessions.get(p.token);
      if (!name) throw new Error('Сессия истекла, войдите заново');
      user = { id: name, username: name };
      return { user };
    },
    'profiles.list': () => (need(), { current: 'default', profiles: [{ id: 'default', title: 'Локальный', kind: 'local', hosts: 2 }] }),
    'hosts.list': () => (need(), [
      { id: 'h1', name: 'web-01', hostname: '10.0.0.5', port: 22, username: 'root', protocol: 'sftp', authKind: 'key', tags: [] },
      { id: 'h2', name: 'База данных', hostname: 'db.internal', port: 2222, username: 'postgres', protocol: 'sftp', authKind: 'password', tags: [] },
    ]),
    'groups.list': () => (need(), []),
    'snippets.list': () => (need(), []),
    'local.available': () => ({ available: local, os: 'linux' }),
    'home.defaults': () => (need(), { servers: '/var', local: null }),
    'home.set': () => (need(), null),
    'logs.read': () => (need(), { text: log, path: '/tmp/orvanel.log' }),
    'logs.clear': () => {
      need();
      log = '';
      return null;
    },
  };
  ws.on('message', (data) => {
    let req;
    try {
      req = JSON.parse(String(data));
    } catch {
      return;
    }
    const m = methods[req.method];
    let reply;
    try {
      if (!m) throw new Error(`неизвестный метод ${req.method}`);
      reply = { id: req.id, ok: true, result: m(req.params ?? null) ?? null };
    } catch (err) {
      reply = { error: { code: 'error', message: err.message }, id: req.id, ok: false };
    }
    ws.send(JSON.stringify(reply));
  });
}

server.listen(Number(port), host, () => {
  const a = server.address();
  console.log(`listening ${a.address}:${a.port}`);
});
process.on('SIGTERM', () => process.exit(0));
