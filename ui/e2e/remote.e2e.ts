import { createHmac } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, CoreServer, launchBrowser, requireServer } from './harness';

/** The authenticator's code for a base32 key, `ahead` 30 s steps from now. */
function totp(key: string, ahead = 0): string {
  let bits = '';
  for (const c of key.replace(/=+$/, '').toUpperCase()) bits += 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'.indexOf(c).toString(2).padStart(5, '0');
  const bytes = Buffer.from((bits.match(/.{8}/g) ?? []).map((b) => parseInt(b, 2)));
  const step = Buffer.alloc(8);
  step.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 30000) + ahead));
  const mac = createHmac('sha1', bytes).update(step).digest();
  const at = mac.readUInt8(mac.length - 1) & 0x0f;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

describe.skipIf(!requireServer())('a core reached over the network (remote mode)', () => {
  // A server without a core token admits every socket; the page signs in itself, and its
  // first account needs the registration word.
  const server = new CoreServer({ args: ['--register-word', 'e2e-first-word'] });
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let page: Page;

  beforeAll(async () => {
    await server.start();
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });

  afterAll(async () => {
    await browser?.close();
    await server.dispose();
  });

  const storedToken = () =>
    page.evaluate((key) => localStorage.getItem(key), `quorl.token.ws://127.0.0.1:${server.pagePort}/rpc`);

  it('creates the first account on an empty core', async () => {
    await page.goto(`${server.origin}/`);
    await page.getByRole('heading', { name: 'Первый вход' }).waitFor();
    await page.screenshot({ path: artifactPath('gate-bootstrap.png') });
    const submit = page.getByRole('button', { name: 'Создать и войти' });
    await page.locator('input[name="username"]').fill('  admin  ');
    await page.locator('input[name="password"]').fill('secret-1');
    await page.locator('input[name="repeat"]').fill('secret-2');
    await page.getByText('Пароли не совпадают').waitFor();
    expect(await submit.isDisabled()).toBe(true);
    await page.locator('input[name="repeat"]').fill('secret-1');
    await page.locator('input[name="word"]').fill('wrong-word');
    await submit.click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Неверное слово');
    await page.locator('input[name="word"]').fill('e2e-first-word');
    await submit.click();
    await page.locator('.frame').waitFor();
    expect(await page.locator('.statusbar').textContent()).toContain('admin');
    expect(await storedToken()).toBeTruthy();
  });

  it('resumes the stored session after a reload', async () => {
    await page.reload();
    await page.locator('.frame').waitFor();
    expect(await page.locator('.chip').textContent()).toContain(`127.0.0.1:${server.pagePort}`);
  });

  it('offers no local shell or files when the core runs elsewhere', async () => {
    await page.getByRole('button', { name: 'Новая сессия' }).click();
    const item = page.getByRole('menuitem', { name: 'Терминал этого компьютера' });
    await expect.poll(() => item.isDisabled()).toBe(true);
    expect(await item.getAttribute('title')).toBe(
      'Ядро работает не на этой машине, а открывать оболочку и файлы оно умеет только на своей',
    );
    expect(await page.locator('.statusbar').textContent()).not.toContain('Локальные файлы');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);

    // A host's files: both panes on the host, none on a "this computer" the core cannot reach.
    await page.getByRole('button', { name: 'Новый хост' }).first().click();
    const form = page.getByRole('dialog', { name: 'Новый хост' });
    await form.getByLabel('Название', { exact: true }).fill('far');
    await form.getByLabel('Адрес', { exact: true }).fill('127.0.0.1');
    await form.getByRole('button', { name: 'Добавить' }).click();
    await form.waitFor({ state: 'detached' });
    await page.locator('.host-card[data-host="far"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Файлы' }).click();
    const sources = page.locator('.stage-view:not([hidden]) .file-pane .pane-source .ellipsis');
    await expect.poll(() => sources.allTextContents()).toEqual(['far', 'far']);
    // the picker says why this computer is not offered
    await page.locator('.stage-view:not([hidden]) .file-pane[data-pane="left"] .pane-source').click();
    const local = page.getByRole('menuitem', { name: /Этот компьютер/ });
    expect(await local.isDisabled()).toBe(true);
    expect(await local.getAttribute('title')).toBe('Ядро работает не на этой машине, своих файлов у него нет');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+Shift+KeyH');
  });

  it('signs out, refuses a wrong password and signs in again', async () => {
    await page.keyboard.press('Control+Comma');
    await page.getByRole('button', { name: 'Ядро' }).click();
    await page.getByRole('button', { name: 'Выйти' }).click();
    await page.getByRole('heading', { name: 'Вход' }).waitFor();
    expect(await storedToken()).toBeNull();
    await page.locator('input[name="username"]').fill('admin');
    await page.locator('input[name="password"]').fill('wrong');
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.getByRole('alert').waitFor();
    expect((await page.getByRole('alert').textContent())?.length).toBeGreaterThan(0);
    await page.locator('input[name="password"]').fill('secret-1');
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.locator('.frame').waitFor();
    expect(await storedToken()).toBeTruthy();
  });

  it('shows the sign-in form when the stored session is no longer accepted', async () => {
    await page.evaluate((key) => localStorage.setItem(key, 'no-such-token'), `quorl.token.ws://127.0.0.1:${server.pagePort}/rpc`);
    await page.reload();
    await page.getByRole('heading', { name: 'Вход' }).waitFor();
    expect(await storedToken()).toBeNull();
  });

  it('asks for the one-time code once the account has confirmed its second factor', async () => {
    // The account confirms its authenticator on the account route, as an installation does.
    const login = (body: object) =>
      fetch(`${server.origin}/store/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const setup = (await (await login({ username: 'admin', password: 'secret-1' })).json()) as { key: string };
    expect((await login({ username: 'admin', password: 'secret-1', code: totp(setup.key) })).status).toBe(200);

    await page.locator('input[name="username"]').fill('admin');
    await page.locator('input[name="password"]').fill('secret-1');
    await page.getByRole('button', { name: 'Войти' }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Нужен код из приложения');
    await page.locator('input[name="code"]').fill(totp(setup.key, 1));
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.locator('.frame').waitFor();
    expect(await storedToken()).toBeTruthy();
  });
});
