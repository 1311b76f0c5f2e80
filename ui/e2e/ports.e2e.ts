import { createServer, connect, type Server, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';
import { CoreClient, LoopbackSshd, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const TOKEN = 'e2e-ports-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };

function listen(server: Server): Promise<number> {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve((server.address() as { port: number }).port)));
}

function freePort(): Promise<number> {
  const s = createServer();
  return listen(s).then((port) => new Promise((r) => s.close(() => r(port))));
}

/** Sends bytes through the local port and reads the echo back. */
function echoThrough(port: number, payload: Buffer): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const c = connect({ host: '127.0.0.1', port });
    const chunks: Buffer[] = [];
    let got = 0;
    c.on('data', (d) => {
      chunks.push(d);
      got += d.length;
      if (got >= payload.length) {
        c.end();
        resolve(Buffer.concat(chunks));
      }
    });
    c.once('error', reject);
    c.once('connect', () => c.write(payload));
  });
}

describe.skipIf(!requireServer() || !sshdAvailable())('port forwarding view', () => {
  const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
  const sshd = new LoopbackSshd();
  const echo = createServer((s: Socket) => s.pipe(s));
  let echoPort = 0;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let core: CoreClient;

  beforeAll(async () => {
    await server.start();
    await sshd.start();
    echoPort = await listen(echo);
    core = await CoreClient.open(server.port, TOKEN);
    const host = { hostname: '127.0.0.1', port: sshd.port, username: SSH_USER, protocol: 'sftp', authKind: 'password', tags: [] };
    await core.call('hosts.create', { ...host, name: 'loopback', password: SSH_PASSWORD });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    core?.close();
    await browser?.close();
    await sshd.stop();
    await new Promise((r) => echo.close(r));
    await server.dispose();
  });

  async function open(theme = 'day'): Promise<Page> {
    const page = await browser.context.newPage();
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    await page.addInitScript(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    return page;
  }

  it('forwards a port of a host: create, start, traffic moves the counters, stop', async () => {
    const page = await open();
    await page.locator('.rail-item[aria-label="Проброс портов"]').click();
    await page.getByText('правил нет').waitFor(WAIT);
    await page.getByText('Правил пока нет').waitFor();

    const form = page.locator('.rule-form');
    await form.getByLabel('Название').fill('эхо');
    // An own number, offered first in the picker; it sets the target and a free local port.
    await form.getByRole('button', { name: 'Служба на сервере' }).click();
    await page.getByRole('textbox', { name: 'Поиск', exact: true }).fill(String(echoPort));
    await page.getByRole('listbox', { name: 'Служба на сервере' }).getByRole('option').first().getByText('свой номер, вне каталога').waitFor();
    await page.keyboard.press('Enter');
    await expect.poll(() => form.getByLabel('Целевой порт').inputValue()).toBe(String(echoPort));
    const local = await freePort();
    await form.getByLabel('Порт у себя').fill(String(local));
    await form.getByText(`ssh -L 127.0.0.1:${local}:127.0.0.1:${echoPort} -p ${sshd.port} ${SSH_USER}@127.0.0.1`).waitFor();
    // The line wraps between options only: every option with its value stays on one line.
    const words = await form.locator('.ssh-word').evaluateAll((els) => els.map((e) => [e.textContent, e.getBoundingClientRect().height] as const));
    expect(words.map(([w]) => w)).toEqual(['ssh', `-L 127.0.0.1:${local}:127.0.0.1:${echoPort}`, `-p ${sshd.port}`, `${SSH_USER}@127.0.0.1`]);
    for (const [, h] of words) expect(h).toBe(words[0]![1]);
    await form.getByRole('button', { name: 'Сохранить' }).click();

    const card = page.locator('.rule-card[data-rule="эхо"]');
    await card.waitFor(WAIT);
    await expect.poll(() => page.locator('.ports-summary').textContent()).toMatch(/^1 правило, работают 0 · туннели поднимаются вручную/);
    await card.getByRole('switch', { name: 'Поднять туннель' }).click();
    await page.locator('.rule-card[data-rule="эхо"][data-running="true"]').waitFor(WAIT);

    const payload = Buffer.alloc(64 * 1024, 7);
    const back = await echoThrough(local, payload);
    expect(back.equals(payload)).toBe(true);
    // The polled counters show the connection served and its bytes.
    await expect.poll(() => card.locator('.rule-state').textContent(), WAIT).toMatch(/всего 1$/);
    expect(await card.locator('.rule-detail').textContent()).toMatch(/^(128\.0 КБ|1[0-9]{2} КБ) · всего 1$/);
    expect(await page.locator('.side-item[data-shelf="other"] .count').textContent()).toBe('1');

    // The forwards box of the host shows the same rule, and its switch works there too.
    await page.locator('.frame').screenshot({ path: artifactPath('ports-day.png') });
    await page.locator('.rail-item[aria-label="Хосты"]').click();
    await page.locator('.host-card[data-host="loopback"]').click();
    const box = page.locator('.forwards-box .box-rule[data-rule="эхо"]');
    await box.getByRole('switch', { name: 'Закрыть туннель' }).waitFor(WAIT);
    await page.locator('.frame').screenshot({ path: artifactPath('ports-host-box-day.png') });
    await box.getByRole('switch', { name: 'Закрыть туннель' }).click();
    await box.getByRole('switch', { name: 'Поднять туннель' }).waitFor(WAIT);
    await expect.poll(() => echoThrough(local, Buffer.from('x')).then(() => 'open', () => 'closed'), WAIT).toBe('closed');

    // Back in the section: start, then stop from the card; delete with its question.
    await page.locator('.rail-item[aria-label="Проброс портов"]').click();
    await card.getByRole('switch', { name: 'Поднять туннель' }).click();
    await page.locator('.rule-card[data-rule="эхо"][data-running="true"]').waitFor(WAIT);
    await card.getByRole('switch', { name: 'Закрыть туннель' }).click();
    await page.locator('.rule-card[data-rule="эхо"][data-running="false"]').waitFor(WAIT);
    await expect.poll(() => echoThrough(local, Buffer.from('x')).then(() => 'open', () => 'closed'), WAIT).toBe('closed');

    // The card's menu by the menu keys holds the same actions as its switch and button.
    await card.focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menuitem', { name: 'Изменить' }).waitFor();
    expect(await page.getByRole('menuitem', { name: 'Удалить правило' }).count()).toBe(1);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('.rule-card[data-rule="эхо"][data-running="true"]').waitFor(WAIT);
    await card.focus();
    await page.keyboard.press('ContextMenu');
    await page.getByRole('menuitem', { name: 'Закрыть туннель' }).click();
    await page.locator('.rule-card[data-rule="эхо"][data-running="false"]').waitFor(WAIT);
    expect(await card.evaluate((el) => el === document.activeElement)).toBe(true);

    await card.getByRole('button', { name: 'Удалить правило' }).click();
    const dialog = page.getByRole('dialog', { name: 'Удалить правило?' });
    await dialog.getByText('«эхо» исчезнет из списка. Туннель, если он поднят, закроется.').waitFor();
    await dialog.getByRole('button', { name: 'Удалить' }).click();
    await page.getByText('правил нет').waitFor(WAIT);
    expect(await core.call<unknown[]>('forwards.list')).toEqual([]);
    await page.close();
  });

  it.for(['day', 'night'])('looks right in the %s theme with a running rule and the catalogue open', async (theme) => {
    const rule = await core.call<{ id: string }>('forwards.save', {
      hostId: (await core.call<{ id: string }[]>('hosts.list'))[0]!.id, label: 'PostgreSQL', bindAddr: '127.0.0.1', bindPort: await freePort(), destHost: '127.0.0.1', destPort: echoPort,
    });
    const page = await open(theme);
    await page.locator('.rail-item[aria-label="Проброс портов"]').click();
    await page.locator('.rule-card[data-rule="PostgreSQL"]').waitFor(WAIT);
    expect(await page.locator('.side-item[data-shelf="db"] .count').textContent()).toBe('1');
    await page.locator('.rule-card[data-rule="PostgreSQL"]').getByRole('switch').click();
    await page.locator('.rule-card[data-rule="PostgreSQL"][data-running="true"]').waitFor(WAIT);
    await page.locator('.frame').screenshot({ path: artifactPath(`ports-${theme}.png`) });
    await page.locator('.rule-form').getByRole('button', { name: 'Служба на сервере' }).click();
    await page.getByRole('textbox', { name: 'Поиск', exact: true }).fill('post');
    await page.locator('.frame').screenshot({ path: artifactPath(`ports-picker-${theme}.png`) });
    await page.keyboard.press('Escape');
    await page.locator('.rule-card[data-rule="PostgreSQL"]').getByRole('switch').click();
    await page.locator('.rule-card[data-rule="PostgreSQL"][data-running="false"]').waitFor(WAIT);
    await page.close();
    await core.call('forwards.delete', { id: rule.id });
  });

  // The places that were cut or squeezed: looked at in the screenshots, held by the checks.
  it.for(['day', 'night'])('lays out the rules, the rule form, the proxy form and the assistant at 900×700 and 1280×800 (%s)', { timeout: 120_000 }, async (theme) => {
    const hostId = (await core.call<{ id: string }[]>('hosts.list'))[0]!.id;
    const saved: string[] = [];
    for (const [label, port] of [['PostgreSQL', 5432], ['Grafana', 3000], ['ComfyUI', 8188]] as const) {
      saved.push((await core.call<{ id: string }>('forwards.save', { hostId, label, bindAddr: '127.0.0.1', bindPort: await freePort(), destHost: '127.0.0.1', destPort: port })).id);
    }
    try {
    for (const [width, height] of [[900, 700], [1280, 800]] as const) {
      const page = await open(theme);
      await page.setViewportSize({ width, height });
      await page.locator('.rail-item[aria-label="Проброс портов"]').click();
      await page.locator('.rule-card[data-rule="PostgreSQL"]').waitFor(WAIT);
      await page.evaluate(() => document.fonts.ready);
      const form = page.locator('.rule-form');
      await form.getByLabel('Название').fill('Новое');
      await page.locator('.frame').screenshot({ path: artifactPath(`layout-ports-${theme}-${width}.png`) });
      // every rule card keeps a readable width; the search stays inside the list's column
      const center = (await page.locator('.hosts-center').boundingBox())!;
      for (const card of await page.locator('.rule-card').all()) expect((await card.boundingBox())!.width).toBeGreaterThan(300);
      const search = (await page.locator('.hosts-center .search').boundingBox())!;
      expect(search.x + search.width).toBeLessThanOrEqual(center.x + center.width);
      // the form's labels and choices are whole
      for (const label of await form.locator('.field-label').all()) {
        expect(await label.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      }
      // the listening address shows whole, and its list is drawn by the theme
      const listen = form.getByRole('button', { name: 'Слушать у себя' });
      expect(await listen.locator('.select-current').evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      await listen.press('ArrowDown');
      const item = page.getByRole('menuitemradio', { name: '0.0.0.0 — вся сеть' });
      await item.waitFor();
      const colors = await page.locator('.dropdown').evaluate((el) => getComputedStyle(el).backgroundColor);
      const bodyBg = await page.evaluate(() => getComputedStyle(document.querySelector('.hosts-detail')!).backgroundColor);
      if (theme === 'night') expect([colors, bodyBg].every((c) => !/rgb\(2[3-5]\d, 2[3-5]\d, 2[3-5]\d\)/.test(c))).toBe(true);
      await page.locator('.frame').screenshot({ path: artifactPath(`layout-listen-${theme}-${width}.png`) });
      await page.keyboard.press('Escape');
      await item.waitFor({ state: 'detached' });

      // the proxy form, opened from the keyboard, shows its buttons without scrolling by hand
      await page.keyboard.press('Control+Shift+KeyN');
      await page.getByRole('button', { name: 'Добавить вручную' }).press('Enter');
      const add = page.locator('.net-form').getByRole('button', { name: 'Добавить' });
      await add.waitFor();
      await page.locator('.frame').screenshot({ path: artifactPath(`layout-proxy-form-${theme}-${width}.png`) });
      const b = (await add.boundingBox())!;
      expect(b.y + b.height).toBeLessThanOrEqual(height);

      // the assistant's panel in a terminal: its pickers inside the panel
      await page.keyboard.press('Control+KeyL');
      // the terminal's view is fetched on its first opening: wait for it before asking whether
      // its side panel is open
      await page.locator('.stage-view:not([hidden]) .term-tab').waitFor();
      const side = page.locator('.stage-view:not([hidden]) .term-side');
      if (!(await side.isVisible())) await page.locator('.stage-view:not([hidden])').getByRole('button', { name: 'Сниппеты и история' }).click();
      await side.getByRole('tab', { name: 'Ассистент' }).click();
      await side.locator('.ai-panel').waitFor();
      await page.locator('.frame').screenshot({ path: artifactPath(`layout-assistant-${theme}-${width}.png`) });
      const panel = (await side.boundingBox())!;
      for (const control of await side.locator('.ai-tools > *').all()) {
        const r = (await control.boundingBox())!;
        expect(r.x + r.width).toBeLessThanOrEqual(panel.x + panel.width + 0.5);
      }
      await page.close();
    }
    } finally {
      for (const id of saved) await core.call('forwards.delete', { id });
    }
  });
});
