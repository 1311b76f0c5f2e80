import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { artifactPath, desktopInitScript, localCoreSuite, requireServer } from './harness';
import { CoreClient, freePort, LoopbackSshd, portOpen, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const TOKEN = 'e2e-network-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };
const UUID = 'b831381d-6324-4d53-ad4f-8cda48b30811';

/** A peer program on loopback, started on a free port and stopped by its pid. */
class Peer {
  private child: ChildProcess | null = null;
  private dir: string | null = null;
  port = 0;

  constructor(private readonly argv: (port: number, dir: string) => string[]) {}

  async start(): Promise<void> {
    this.port = await freePort();
    this.dir = mkdtempSync(join(tmpdir(), 'quorl-e2e-peer-'));
    const [bin, ...args] = this.argv(this.port, this.dir);
    this.child = spawn(bin!, args, { stdio: 'ignore' });
    for (let i = 0; i < 200; i++) {
      if (this.child.exitCode !== null) break;
      if (await portOpen(this.port)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${bin} did not start`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null) {
      const exited = new Promise<void>((r) => child.once('exit', () => r()));
      child.kill('SIGTERM');
      await exited;
    }
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
    this.dir = null;
  }
}

const microsocks = () => new Peer((port) => ['microsocks', '-i', '127.0.0.1', '-p', String(port)]);
const v2ray = () =>
  new Peer((port, dir) => {
    const config = {
      log: { loglevel: 'none' },
      inbounds: [{ listen: '127.0.0.1', port, protocol: 'vless', settings: { clients: [{ id: UUID }], decryption: 'none' }, streamSettings: { network: 'tcp' } }],
      outbounds: [{ protocol: 'freedom' }],
    };
    const file = join(dir, 'config.json');
    writeFileSync(file, JSON.stringify(config));
    return ['v2ray', '-config', file];
  });

/** A plain HTTP GET of a loopback page through an HTTP proxy's port. */
function getThrough(proxyPort: number, url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: proxyPort, path: url, headers: { host: new URL(url).host } }, (res) => {
      let body = '';
      res.on('data', (d: Buffer) => (body += d.toString()));
      res.on('end', () => resolve(body));
    });
    req.on('error', reject);
    req.end();
  });
}

async function fill(scope: Locator, label: string, value: string) {
  await scope.getByLabel(label, { exact: true }).first().fill(value);
}

const row = (page: Page, attr: 'proxy' | 'rule', name: string) => page.locator(`.net-row[data-${attr}="${name}"]`);

async function openNetwork(page: Page, sub?: string): Promise<void> {
  await page.locator('.rail-item[aria-label="Прокси"]').click();
  await page.getByRole('heading', { name: 'Прокси' }).waitFor();
  if (sub) {
    await page.locator('.network-view .side-item', { hasText: sub }).click();
    await page.getByRole('heading', { name: sub }).waitFor();
  }
}

describe.skipIf(!requireServer())('network view', () => {
  const suite = localCoreSuite(TOKEN);
  const server = suite.server;
  const socks = microsocks();
  const vless = v2ray();
  const sshd = sshdAvailable() ? new LoopbackSshd() : null;
  let site: Server;
  let sitePort = 0;
  let core: CoreClient;

  beforeAll(async () => {
    await Promise.all([socks.start(), vless.start(), sshd?.start()]);
    site = createServer((_req, res) => res.end('hello-through-tunnel'));
    sitePort = await new Promise<number>((r) => site.listen(0, '127.0.0.1', () => r((site.address() as { port: number }).port)));
    core = await CoreClient.open(server.port, TOKEN);
  });
  afterAll(async () => {
    core?.close();
    await new Promise<void>((r) => (site ? site.close(() => r()) : r()));
    await Promise.all([socks.stop(), vless.stop(), sshd?.stop()]);
  });

  it('adds proxies by hand, checks them, and opens a host through the one picked in its form', async () => {
    const page = await suite.open();
    await openNetwork(page);
    await page.getByText('Прокси нет').waitFor();
    const deadPort = await freePort();

    await page.getByRole('button', { name: 'Добавить вручную' }).click();
    let form = page.getByRole('form', { name: 'Новый прокси' });
    expect(await form.getByRole('button', { name: 'Добавить' }).isDisabled()).toBe(true);
    await fill(form, 'Адрес', ' 127.0.0.1 ');
    await fill(form, 'Порт', `${socks.port}x`);
    expect(await form.getByLabel('Порт').inputValue()).toBe(String(socks.port));
    await fill(form, 'Метка', 'live');
    await fill(form, 'Страна', 'Нидерланды');
    await fill(form, 'Теги', 'eu, fast');
    await form.getByRole('button', { name: 'Добавить' }).click();
    await row(page, 'proxy', 'live').waitFor();

    // Without a label a proxy is listed as its address and port.
    await page.getByRole('button', { name: 'Добавить вручную' }).click();
    form = page.getByRole('form', { name: 'Новый прокси' });
    await form.getByRole('radio', { name: 'HTTP' }).click();
    await fill(form, 'Адрес', '127.0.0.1');
    await fill(form, 'Порт', String(deadPort));
    await form.getByRole('button', { name: 'Добавить' }).click();
    const dead = row(page, 'proxy', `127.0.0.1:${deadPort}`);
    await dead.waitFor();
    expect(await dead.textContent()).toContain(`127.0.0.1:${deadPort} · HTTP`);
    expect(await page.locator('.net-group .section-name').allTextContents()).toEqual(['Без страны', 'Нидерланды']);
    expect(await row(page, 'proxy', 'live').locator('.net-state').textContent()).toBe('Не проверен');

    await page.getByRole('button', { name: 'Проверить все' }).click();
    await expect.poll(() => row(page, 'proxy', 'live').locator('.net-state').textContent(), WAIT).toBe('Жив');
    await expect.poll(() => dead.locator('.net-state').textContent(), WAIT).toBe('Мёртв');
    // One proxy again: its row's answer replaces its state.
    await row(page, 'proxy', 'live').getByRole('button', { name: 'Проверить пингом' }).click();
    await expect.poll(() => row(page, 'proxy', 'live').locator('.net-state').textContent(), WAIT).toBe('Жив');

    // Editing keeps the password unless told to forget it.
    await dead.getByRole('button', { name: 'Править' }).click();
    form = page.getByRole('form', { name: `Прокси 127.0.0.1:${deadPort}` });
    expect(await form.getByLabel('Пароль', { exact: true }).getAttribute('placeholder')).toBe('пусто — оставить прежний');
    await fill(form, 'Метка', 'dead');
    await form.getByRole('button', { name: 'Сохранить' }).click();
    await row(page, 'proxy', 'dead').waitFor();
    const stored = await core.call<{ label: string; status: string; tags: string[] }[]>('proxy.list');
    expect(stored.map((p) => [p.label, p.status]).sort()).toEqual([['dead', 'dead'], ['live', 'alive']]);
    expect(stored.find((p) => p.label === 'live')?.tags).toEqual(['eu', 'fast']);

    if (sshd) {
      // A host whose connection goes through the live proxy, picked in its form.
      await page.locator('.rail-item[aria-label="Хосты"]').click();
      await page.getByRole('button', { name: 'Новый хост' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Новый хост' });
      await fill(dialog, 'Название', 'via-proxy');
      await fill(dialog, 'Адрес', '127.0.0.1');
      await fill(dialog, 'Порт', String(sshd.port));
      await fill(dialog, 'Пользователь', SSH_USER);
      await dialog.getByLabel('Пароль', { exact: true }).fill(SSH_PASSWORD);
      await dialog.getByRole('radio', { name: 'Один' }).click();
      await dialog.getByRole('button', { name: 'Через какой прокси' }).click();
      await page.getByRole('menuitemradio', { name: `live — 127.0.0.1:${socks.port}`, exact: true }).click();
      await dialog.getByRole('button', { name: 'Добавить' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('.host-card[data-host="via-proxy"] button[aria-label="Терминал"]').click();
      await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
      await page.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
      await page.keyboard.type('echo "proxied:$(whoami)"');
      await page.keyboard.press('Enter');
      await expect
        .poll(() => page.evaluate(() => document.querySelector('.stage-view:not([hidden]) .xterm-rows')?.textContent ?? ''), WAIT)
        .toContain(`proxied:${SSH_USER}`);
      // The connection depends on the proxy: with it gone, a reconnect fails.
      await socks.stop();
      await page.getByRole('button', { name: 'Переподключить' }).first().click();
      await page.locator('.stage-view:not([hidden]) .term-tab[data-state="error"]').waitFor(WAIT);
      await socks.start();
    }

    // Deleting asks nothing; the list follows.
    await page.locator('.rail-item[aria-label="Прокси"]').click();
    await row(page, 'proxy', 'dead').getByRole('button', { name: 'Удалить' }).click();
    await row(page, 'proxy', 'dead').waitFor({ state: 'detached' });
    await page.close();
  });

  it('adds VLESS links and runs one tunnel at a time through the server', async () => {
    const page = await suite.open();
    await openNetwork(page, 'VLESS');
    await page.getByText('Серверов нет').waitFor();
    const link = (name: string) => `vless://${UUID}@127.0.0.1:${vless.port}?type=tcp&security=none#${name}`;
    const field = page.getByLabel('Ссылка на сервер');
    await field.fill(`  ${link('first')} `);
    await field.press('Enter');
    await row(page, 'rule', 'first').waitFor();
    expect(await field.inputValue()).toBe('');
    await field.fill(link('second'));
    await page.getByRole('button', { name: 'Добавить' }).click();
    await row(page, 'rule', 'second').waitFor();
    expect(await row(page, 'rule', 'first').textContent()).toContain(`127.0.0.1:${vless.port} · TCP`);
    expect(await row(page, 'rule', 'first').locator('.net-state').textContent()).toBe('Выключен');

    await row(page, 'rule', 'first').getByRole('switch').click();
    await expect.poll(async () => (await core.call<{ ruleId: string } | null>('tunnel.state'))?.ruleId ?? null, WAIT).not.toBeNull();
    const first = await core.call<{ ruleId: string; port: number; httpPort: number }>('tunnel.state');
    await expect.poll(() => row(page, 'rule', 'first').locator('.net-state').textContent(), WAIT).toBe(`порт ${first.port}`);
    expect(await page.getByRole('checkbox', { name: /Прокси на всю систему/ }).isDisabled()).toBe(true);
    // The tunnel carries traffic through the VLESS server.
    expect(await getThrough(first.httpPort, `http://127.0.0.1:${sitePort}/`)).toBe('hello-through-tunnel');

    await page.locator('.net-tunnel', { hasText: `Сейчас работает VLESS «first», порт ${first.port}.` }).waitFor(WAIT);
    // Starting the second replaces the first, after saying so; "Отмена" keeps the first.
    await row(page, 'rule', 'second').getByRole('switch').click();
    const ask = page.getByRole('dialog', { name: 'Заменить работающий туннель?' });
    await ask.getByText('Туннель бывает только один. Сейчас работает VLESS «first» — он закроется, и заработает «second».').waitFor();
    await ask.getByRole('button', { name: 'Отмена' }).click();
    await ask.waitFor({ state: 'detached' });
    expect((await core.call<{ ruleId: string }>('tunnel.state')).ruleId).toBe(first.ruleId);
    await row(page, 'rule', 'second').getByRole('switch').click();
    await ask.getByRole('button', { name: 'Заменить' }).click();
    await expect.poll(() => row(page, 'rule', 'first').locator('.net-state').textContent(), WAIT).toBe('Выключен');
    const second = await core.call<{ ruleId: string; port: number }>('tunnel.state');
    expect(await row(page, 'rule', 'second').locator('.net-state').textContent()).toBe(`порт ${second.port}`);
    expect(await row(page, 'rule', 'second').getByRole('switch').isChecked()).toBe(true);
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('network-vless.png') });

    // Removing the running server stops the tunnel first.
    await row(page, 'rule', 'second').getByRole('button', { name: 'Убрать сервер' }).click();
    await row(page, 'rule', 'second').waitFor({ state: 'detached' });
    expect(await core.call('tunnel.state')).toBeNull();
    expect(await page.getByRole('checkbox', { name: /Прокси на всю систему/ }).isDisabled()).toBe(false);
    await page.close();
  });

  it.skipIf(!sshd)('adds an exit through a host, runs it, and removing it stops the tunnel', async () => {
    await core.call('hosts.create', { name: 'exit-box', hostname: '127.0.0.1', port: sshd!.port, username: SSH_USER, protocol: 'sftp', authKind: 'password', password: SSH_PASSWORD, tags: [] });
    await core.call('hosts.create', { name: 'ftp-box', hostname: 'files.example', port: 21, username: 'u', protocol: 'ftp', authKind: 'password', tags: [] });
    const page = await suite.open();
    await openNetwork(page, 'Выход');
    await page.getByText('Выходов нет').waitFor();
    await page.getByRole('button', { name: 'Через какую машину выходить' }).click();
    const offered = await page.getByRole('menuitemradio').allTextContents();
    expect(offered).toContain(`exit-box — 127.0.0.1`);
    expect(offered.some((o) => o.startsWith('ftp-box'))).toBe(false);
    await page.getByRole('menuitemradio', { name: 'exit-box — 127.0.0.1', exact: true }).click();
    await page.getByRole('button', { name: 'Добавить' }).click();
    const exit = row(page, 'rule', 'exit-box');
    await exit.waitFor();
    expect(await exit.textContent()).toContain(`${SSH_USER}@127.0.0.1`);
    await exit.getByRole('switch').click();
    await expect.poll(() => exit.locator('.net-state').textContent(), WAIT).toMatch(/^порт \d+$/);
    const running = await core.call<{ httpPort: number }>('tunnel.state');
    expect(await getThrough(running.httpPort, `http://127.0.0.1:${sitePort}/`)).toBe('hello-through-tunnel');
    await exit.getByRole('button', { name: 'Убрать выход' }).click();
    await exit.waitFor({ state: 'detached' });
    expect(await core.call('tunnel.state')).toBeNull();
    await page.close();
  });

  it("shows the core's answer where the system proxy cannot be read", async () => {
    const why = await core.call('proxy.services').then(
      () => null,
      (err: Error) => err.message,
    );
    const os = (await core.call<{ os: string }>('local.available')).os;
    const page = await suite.open();
    await openNetwork(page, 'Системный');
    if (why === null) {
      // A core with the system's tool: its first service is loaded into the form.
      await page.getByRole('button', { name: 'Применить' }).waitFor();
    } else if (os !== 'macos') {
      // Not a Mac: the page says so plainly, without the tool's own complaint or a form.
      await page.getByText('Эта страница работает только на macOS').waitFor();
      expect(await page.locator('.net-no-services').textContent()).not.toContain(why);
      expect(await page.getByRole('button', { name: 'Применить' }).count()).toBe(0);
    } else {
      await page.getByText('Сетей не видно').waitFor();
      expect(await page.locator('.net-no-services [role="alert"]').textContent()).toBe(why);
      expect(await page.getByRole('button', { name: 'Применить' }).count()).toBe(0);
    }
    await page.close();
  });

  it.for(['day', 'night'])('shows the inventory in the %s theme', async (theme) => {
    const have = await core.call<{ label: string }[]>('proxy.list');
    if (!have.some((p) => p.label === 'amsterdam-1')) await core.call('proxy.save', { proxy: { label: 'amsterdam-1', protocol: 'socks5', host: '203.0.113.7', port: 1080, country: 'Нидерланды', tags: ['eu'], expiresAt: '2027-01-31' } });
    const page = await suite.open(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await openNetwork(page);
    await row(page, 'proxy', 'amsterdam-1').waitFor();
    await page.getByRole('button', { name: 'Добавить вручную' }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath(`network-inventory-${theme}.png`) });
    await openNetwork(page, 'Системный');
    await page.locator('.network-view .empty, .network-view .net-sysform').first().waitFor();
    await page.locator('.frame').screenshot({ path: artifactPath(`network-system-${theme}.png`) });
    await page.close();
  });

  it('fills, applies, routes, exports and imports the system proxy of a service on a core that has the system tool', async () => {
    // This core runs on Linux without the tool, so the page's socket answers the system's
    // part the way a macOS core does; everything else goes to the real core.
    const sys: Record<string, unknown> = {
      'Wi-Fi': {
        http: { on: true, server: 'proxy.lan', port: 3128, auth: false, username: '' },
        https: { on: false, server: '', port: 0, auth: false, username: '' },
        socks: { on: false, server: '', port: 0, auth: false, username: '' },
        bypass: ['localhost', '*.local'],
      },
      Ethernet: {
        http: { on: false, server: '', port: 0, auth: false, username: '' },
        https: { on: false, server: '', port: 0, auth: false, username: '' },
        socks: { on: false, server: '', port: 0, auth: false, username: '' },
        bypass: [],
      },
    };
    const sets: { name: string; config: Record<string, { password?: string } & Record<string, unknown>> }[] = [];
    const page = await suite.context().newPage();
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    await page.routeWebSocket(/\/rpc/, (ws) => {
      const core = ws.connectToServer();
      ws.onMessage((message) => {
        const msg = JSON.parse(String(message)) as { id: number; method: string; params?: { name: string; config: (typeof sets)[number]['config'] } };
        const answer = (result: unknown) => ws.send(JSON.stringify({ id: msg.id, ok: true, result }));
        if (msg.method === 'local.available') answer({ available: true, os: 'macos' });
        else if (msg.method === 'proxy.services') answer(Object.keys(sys));
        else if (msg.method === 'proxy.get') answer(sys[msg.params!.name]);
        else if (msg.method === 'proxy.set') {
          sets.push(msg.params!);
          const strip = (e: Record<string, unknown>) => ({ ...e, password: undefined });
          const c = msg.params!.config;
          sys[msg.params!.name] = { http: strip(c.http!), https: strip(c.https!), socks: strip(c.socks!), bypass: c.bypass };
          answer(sys[msg.params!.name]);
        } else core.send(message);
      });
    });
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    await openNetwork(page, 'Системный');

    const http = page.getByRole('group', { name: 'HTTP', exact: true });
    const socksBox = page.getByRole('group', { name: 'SOCKS5', exact: true });
    await expect.poll(() => http.getByLabel('Адрес').inputValue()).toBe('proxy.lan');
    expect(await page.getByLabel('Мимо прокси').inputValue()).toBe('localhost\n*.local');
    const route = page.getByRole('checkbox', { name: /Вести через этот прокси и соединения Orvanel/ });
    expect(await route.isDisabled()).toBe(true);
    await page.getByText('Сначала «Применить»: вести соединения можно только через сохранённую запись.').waitFor();

    await socksBox.getByRole('switch').check();
    await fill(socksBox, 'Адрес', '127.0.0.1');
    await fill(socksBox, 'Порт', String(socks.port));
    await socksBox.getByRole('checkbox', { name: 'Прокси требует пароль' }).check();
    await fill(socksBox, 'Имя пользователя', 'me');
    await socksBox.getByLabel('Пароль', { exact: true }).fill('socks-secret');
    await page.getByLabel('Мимо прокси').fill('localhost, 127.0.0.1; *.local');
    await page.getByRole('button', { name: 'Применить' }).click();
    await page.getByText('Сохранено в настройках сети.').waitFor(WAIT);
    expect(sets).toHaveLength(1);
    expect(sets[0]!.name).toBe('Wi-Fi');
    expect(sets[0]!.config.bypass).toEqual(['localhost', '127.0.0.1', '*.local']);
    expect(sets[0]!.config.socks).toMatchObject({ on: true, server: '127.0.0.1', port: socks.port, auth: true, username: 'me', password: 'socks-secret' });
    const rules = await core.call<{ id: string; kind: string; name: string; config: { service: string; socks: { password?: string } } }[]>('net.list');
    const saved = rules.find((r) => r.kind === 'proxy');
    expect(saved?.config.service).toBe('Wi-Fi');
    expect(JSON.stringify(saved?.config)).not.toContain('socks-secret');

    // Routing the system's own connections through the saved setting runs the tunnel.
    expect(await route.isDisabled()).toBe(false);
    await route.click();
    await expect.poll(async () => (await core.call<{ ruleId: string } | null>('tunnel.state'))?.ruleId, WAIT).toBe(saved!.id);
    await expect.poll(() => route.isChecked()).toBe(true);
    await route.click();
    await expect.poll(() => core.call('tunnel.state'), WAIT).toBeNull();

    // Export: the file name of the service, no passwords.
    await page.getByRole('button', { name: 'Экспорт' }).click();
    const calls = async () => page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[][] }).__bridgeCalls);
    await expect.poll(async () => (await calls()).some((c) => c[0] === 'invoke' && c[1] === 'save_file')).toBe(true);
    const all = await calls();
    const dialog = all.find((c) => c[0] === 'saveDialog')![1] as { defaultPath: string; filters: { name: string }[] };
    expect(dialog.defaultPath).toBe('proxy-wi-fi.json');
    expect(dialog.filters[0]!.name).toBe('JSON');
    const written = (all.find((c) => c[1] === 'save_file')![2] as { content: string }).content;
    expect(written).not.toContain('socks-secret');
    expect(JSON.parse(written).socks).toEqual({ on: true, server: '127.0.0.1', port: socks.port, auth: true, username: 'me' });

    // Import: the two refusals leave the form as it was; a good file fills it.
    const file = page.locator('input[type="file"]');
    await file.setInputFiles({ name: 'x.json', mimeType: 'application/json', buffer: Buffer.from('not json') });
    await page.getByRole('alert').filter({ hasText: 'Это не файл настроек прокси' }).waitFor();
    const off = { on: false, server: 'x', port: 1 };
    await file.setInputFiles({ name: 'off.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ http: off, https: off, socks: off })) });
    await page.getByRole('alert').filter({ hasText: 'В файле не включён ни один прокси' }).waitFor();
    expect(await http.getByLabel('Адрес').inputValue()).toBe('proxy.lan');
    await file.setInputFiles({ name: 'proxy-office.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ https: { on: true, server: 'secure.lan', port: 8443 }, bypass: ['intranet'] })) });
    const https = page.getByRole('group', { name: 'HTTPS', exact: true });
    await expect.poll(() => https.getByLabel('Адрес').inputValue()).toBe('secure.lan');
    expect(await http.getByRole('switch').isChecked()).toBe(false);
    expect(await page.getByLabel('Мимо прокси').inputValue()).toBe('intranet');
    expect(sets).toHaveLength(1);
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('network-system-form.png') });

    // Another service clears the form and reads its own settings.
    await page.getByRole('button', { name: 'Сеть', exact: true }).click();
    await page.getByRole('menuitemradio', { name: 'Ethernet', exact: true }).click();
    await expect.poll(() => https.getByRole('switch').isChecked()).toBe(false);
    expect(await page.getByLabel('Мимо прокси').inputValue()).toBe('');
    await page.close();
  });
});
