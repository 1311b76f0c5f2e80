// Two desktop cores of one person and a third core as their sync server: an account registered
// with its second factor from the devices page (the code computed here from the key the page
// shows), the pass phrase set on both, the hosts of the first core synced to the second, the
// first computer published, found from the second and opened there in a terminal (a loopback
// sshd stands in for the first computer's SSH server), and a sync-server profile enrolled from
// the "Новый профиль" dialog; the enrolment and devices pages in the day and night themes.
import { createHmac } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer, serverHasOption } from './harness';
import { CoreClient, LoopbackSshd, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const WAIT = { timeout: 20_000 };
const TOKEN_A = 'e2e-sync-core-a-0123456789abcdef';
const TOKEN_B = 'e2e-sync-core-b-0123456789abcdef';
const WORD = 'e2e-register-word';
const PASSWORD = 'anna-password-1';
const PHRASE = 'общая фраза полки';

/** The authenticator's code now: HMAC-SHA1 over 30-second steps, 6 digits, the key in base32. */
function totpCode(key: string, at = Date.now()): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const ch of key.replace(/[\s=]/g, '').toUpperCase()) bits += alphabet.indexOf(ch).toString(2).padStart(5, '0');
  const bytes = Buffer.from(Array.from({ length: Math.floor(bits.length / 8) }, (_, i) => parseInt(bits.slice(i * 8, i * 8 + 8), 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30_000)));
  const mac = createHmac('sha1', bytes).update(counter).digest();
  const at4 = mac[mac.length - 1]! & 0xf;
  return String((mac.readUInt32BE(at4) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

/**
 * The code of the next step of `key` not used yet. The server takes each step of an account
 * once, refusing it and every earlier one after that, and only within one step of its own:
 * the current step comes first, then the next ones, waiting until such a step is in reach. A
 * step behind now is never used: sent a moment before the step turns, it would be two behind.
 */
const usedSteps = new Map<string, number>();
async function nextCode(key: string): Promise<string> {
  const nowStep = () => Math.floor(Date.now() / 30_000);
  const step = Math.max(nowStep(), (usedSteps.get(key) ?? -Infinity) + 1);
  while (step > nowStep() + 1) await new Promise((resolve) => setTimeout(resolve, 200));
  usedSteps.set(key, step);
  return totpCode(key, step * 30_000);
}

/** Whether the element has the focus: where a person working by keyboard goes on. */
const hasFocus = (l: Locator) => l.evaluate((el) => el === document.activeElement);
const PUBLISH = { name: 'Показывать этот компьютер как хост' };

/** The text of the shown terminal. */
function screen(page: Page): Promise<string> {
  return page.evaluate(() => {
    const rows = document.querySelector('.stage-view:not([hidden]) .xterm-rows');
    if (!rows) return '';
    return Array.from(rows.children, (r) => (r.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd()).join('\n');
  });
}

describe.skipIf(!requireServer())('sync server account, vault and devices', () => {
  const hub = new CoreServer({ token: 'e2e-sync-hub-0123456789abcdef', args: ['--register-word', WORD] });
  // The first computer's SSH server, which its publishing offers.
  const sshd = sshdAvailable() && serverHasOption('--ssh-port') ? new LoopbackSshd() : null;
  const aArgs: string[] = [];
  const coreA = new CoreServer({ token: TOKEN_A, local: true, ensureUser: true, args: aArgs });
  const coreB = new CoreServer({ token: TOKEN_B, local: true, ensureUser: true });
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let pageA: Page;
  let pageB: Page;
  let hubUrl = '';
  let key = '';

  const open = async (core: CoreServer, token: string, theme: string): Promise<Page> => {
    const page = await browser.context.newPage();
    await page.addInitScript(desktopInitScript({ port: core.port, token }));
    await page.addInitScript(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await page.goto(`${core.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor(WAIT);
    return page;
  };
  const devicesPage = async (page: Page) => {
    await page.keyboard.press('Control+Comma');
    await page.locator('.settings-nav', { hasText: 'Свои устройства' }).click();
    return page.locator('.settings-body[data-page="devices"]');
  };

  beforeAll(async () => {
    if (sshd) {
      await sshd.start();
      aArgs.push('--ssh-port', String(sshd.port));
    }
    await Promise.all([hub.start(), coreA.start(), coreB.start()]);
    hubUrl = `http://127.0.0.1:${hub.port}`;
    browser = await launchBrowser();
    pageA = await open(coreA, TOKEN_A, 'day');
    pageB = await open(coreB, TOKEN_B, 'night');
  }, 60_000);
  afterAll(async () => {
    await browser?.close();
    await Promise.all([hub.dispose(), coreA.dispose(), coreB.dispose()]);
    await sshd?.stop();
  });

  it('registers an account with a second factor from the devices page', async () => {
    const body = await devicesPage(pageA);
    await body.getByRole('radio', { name: 'Регистрация' }).click();
    // This build names no official server: no switch that could never be turned on.
    expect(await body.getByText('Официальный сервер Orvanel').count()).toBe(0);
    await body.getByLabel('Адрес сервера').fill(hubUrl);
    await body.getByLabel('Имя').fill(' anna ');
    await body.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
    await body.getByLabel('Слово для регистрации').fill(WORD);
    await body.getByRole('button', { name: 'Зарегистрироваться' }).click();

    const enrol = body.locator('[data-enrolment]');
    await enrol.waitFor(WAIT);
    // The key as text, and as a QR code drawn from its cells.
    key = await enrol.getByLabel('Ключ, если QR не отсканировать').inputValue();
    expect(key).toMatch(/^[A-Z2-7]{16,}=*$/);
    const qr = enrol.getByRole('img', { name: 'QR-код второго ключа' });
    expect(Number(await qr.locator('svg').getAttribute('data-cells'))).toBeGreaterThanOrEqual(21);
    expect(await qr.locator('rect').count()).toBeGreaterThan(50);
    expect(await qr.boundingBox()).toMatchObject({ width: 180, height: 180 });
    // Nothing of the enrolment is kept by the page.
    expect(await pageA.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }))).not.toContain(key);

    const confirm = enrol.getByRole('button', { name: 'Подтвердить и войти' });
    const code = enrol.getByLabel('Код из приложения');
    await code.fill(totpCode(key).slice(0, 5));
    expect(await confirm.isDisabled()).toBe(true);
    await enrol.screenshot({ path: artifactPath('sync-enrolment-day.png') });
    await code.fill(await nextCode(key));
    await confirm.press('Enter');

    await body.getByText('Вошли как').waitFor(WAIT);
    // The form gave way to the account: the keys go on at its first switch.
    await expect.poll(() => hasFocus(body.getByRole('switch', PUBLISH)), WAIT).toBe(true);
    expect(await body.locator('.kv', { hasText: 'Сервер' }).textContent()).toContain(hubUrl);
    expect(await body.locator('.kv', { hasText: 'Вошли как' }).textContent()).toContain('anna');
    expect(await body.getByText('Ещё не синхронизировали.').count()).toBe(1);
    // No pass phrase yet: the vault's buttons wait for one.
    expect(await body.getByRole('button', { name: /Экспортировать в облако|Синхронизировать сейчас/ }).isDisabled()).toBe(true);
  });

  it('sets the pass phrase and sends the hosts of the first core to the vault', async () => {
    const rpcA = await CoreClient.open(coreA.port, TOKEN_A);
    await rpcA.call('hosts.create', { name: 'sync-web', hostname: '192.0.2.10', port: 22, username: 'root', authKind: 'password', password: 'pw' });
    await rpcA.call('hosts.create', { name: 'sync-db', hostname: '192.0.2.11', port: 22, username: 'root', authKind: 'agent' });
    rpcA.close();

    const body = pageA.locator('.settings-body[data-page="devices"]');
    const phrase = body.getByLabel('Парольная фраза синхронизации');
    expect(await phrase.getAttribute('placeholder')).toBe('придумайте фразу');
    await phrase.fill(`  ${PHRASE}  `);
    await body.getByRole('button', { name: 'Сохранить фразу' }).press('Enter');
    await expect.poll(() => phrase.getAttribute('placeholder'), WAIT).toBe('сменить фразу');
    expect(await phrase.inputValue()).toBe('');
    // The emptied field leaves the button unavailable; the shelf's step the phrase opened has
    // the focus, not the field.
    await expect.poll(() => hasFocus(body.getByRole('button', { name: /^(Синхронизировать сейчас|Экспортировать в облако)$/ })), WAIT).toBe(true);

    await body.getByRole('radio', { name: 'Вручную' }).click();
    const push = body.getByRole('button', { name: 'Экспортировать в облако' });
    // Enter on a button busy with the choice of mode is ignored: press it once that is done.
    await expect.poll(() => push.getAttribute('aria-disabled'), WAIT).toBeNull();
    await push.press('Enter');
    await body.getByText('Отправлено в облако: на полке всего 2').waitFor(WAIT);
    await expect.poll(() => push.getAttribute('aria-disabled'), WAIT).toBeNull();
    expect(await hasFocus(push)).toBe(true);
    await body.getByText(/^Последняя синхронизация: /).waitFor(WAIT);
  });

  it('signs the second core in with the code and takes the hosts from the vault', async () => {
    const body = await devicesPage(pageB);
    await body.getByLabel('Адрес сервера').fill(hubUrl);
    await body.getByLabel('Имя').fill('anna');
    await body.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
    await body.getByLabel('Код из приложения').fill(` ${await nextCode(key)} `);
    await body.getByRole('button', { name: 'Войти' }).press('Enter');
    await body.getByText('Вошли как').waitFor(WAIT);
    await expect.poll(() => hasFocus(body.getByRole('switch', PUBLISH)), WAIT).toBe(true);

    // The phrase is trimmed before it is stored: the same phrase typed plainly opens the vault.
    await body.getByLabel('Парольная фраза синхронизации').fill(PHRASE);
    await body.getByRole('button', { name: 'Сохранить фразу' }).click();
    await expect.poll(() => body.getByLabel('Парольная фраза синхронизации').getAttribute('placeholder'), WAIT).toBe('сменить фразу');
    await body.getByRole('radio', { name: 'Автоматически' }).click();
    const now = body.getByRole('button', { name: 'Синхронизировать сейчас' });
    await expect.poll(() => now.isEnabled(), WAIT).toBe(true);
    await now.click();
    await body.getByText('Синхронизировано: принято 2, на полке всего 2').waitFor(WAIT);

    await pageB.keyboard.press('Escape');
    await pageB.locator('.profile-switch').click();
    await pageB.keyboard.press('Escape');
    await pageB.locator('.host-card', { hasText: 'sync-web' }).first().waitFor(WAIT);
    await pageB.locator('.host-card', { hasText: 'sync-db' }).first().waitFor(WAIT);
  });

  it('publishes the first computer and finds it from the second', async () => {
    const bodyA = await devicesPage(pageA);
    await bodyA.getByLabel('Под каким именем').fill('  Рабочий  ');
    await bodyA.getByRole('switch', { name: 'Показывать этот компьютер как хост' }).click();
    // The page reads the status every 5 s while publishing: it goes online without a touch.
    await bodyA.locator('[data-publish="online"]').waitFor({ timeout: 30_000 });
    expect(await bodyA.locator('[data-publish="online"]').textContent()).toBe('Компьютер в сети — его видно с других устройств.');
    expect(await bodyA.getByLabel('Под каким именем').inputValue()).toBe('Рабочий');
    await pageA.locator('.frame').screenshot({ path: artifactPath('sync-devices-day.png') });

    const bodyB = await devicesPage(pageB);
    await bodyB.getByRole('button', { name: 'Найти устройства' }).click();
    await bodyB.getByText('Устройств в сети: 1, новых 1').waitFor(WAIT);
    await pageB.locator('.frame').screenshot({ path: artifactPath('sync-devices-night.png') });
    await bodyB.getByRole('button', { name: 'Найти устройства' }).click();
    await bodyB.getByText('Устройств в сети: 1, новых 0').waitFor(WAIT);
    await pageB.keyboard.press('Escape');
    await pageB.locator('.profile-switch').click();
    await pageB.locator('.host-card', { hasText: 'Рабочий' }).first().waitFor(WAIT);
  });

  it('opens the published computer from the second one through the relay', async (ctx) => {
    if (!sshd) ctx.skip();
    // The device host names the computer; who signs in there is the person's to say.
    const rpcB = await CoreClient.open(coreB.port, TOKEN_B);
    const hosts = await rpcB.call<{ id: string; name: string; hostname: string; origin?: string }[]>('hosts.list');
    const device = hosts.find((h) => h.origin === 'peer');
    expect(device?.name).toBe('Рабочий');
    await rpcB.call('hosts.update', {
      id: device!.id, name: device!.name, hostname: device!.hostname, port: 22, username: SSH_USER, authKind: 'password', password: SSH_PASSWORD,
    });
    rpcB.close();
    await pageB.keyboard.press('Control+Shift+KeyH');
    await pageB.locator('.host-card[data-host="Рабочий"] button[aria-label="Терминал"]').click();
    await pageB.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor({ timeout: 30_000 });
    await pageB.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
    await pageB.keyboard.type('echo "relay:$(whoami)"');
    await pageB.keyboard.press('Enter');
    await expect.poll(() => screen(pageB), WAIT).toMatch(new RegExp(`^relay:${SSH_USER}$`, 'm'));
    await pageB.locator('.frame').screenshot({ path: artifactPath('sync-device-terminal-night.png') });
  });

  it('finds the devices again from the hosts view', async () => {
    // The device host is dropped; asking the server brings it back, and the list is read again
    // without a reload.
    const rpcB = await CoreClient.open(coreB.port, TOKEN_B);
    const hosts = await rpcB.call<{ id: string; origin?: string }[]>('hosts.list');
    await rpcB.call('hosts.delete', { id: hosts.find((h) => h.origin === 'peer')!.id });
    rpcB.close();
    await pageB.reload();
    await pageB.locator('.host-card[data-host="sync-web"]').waitFor(WAIT);
    expect(await pageB.locator('.host-card[data-host="Рабочий"]').count()).toBe(0);
    await pageB.locator('.hosts-side button[data-action="devices"]').press('Enter');
    await pageB.locator('.host-card[data-host="Рабочий"]').waitFor(WAIT);
    // The keys go on at the row the search made, not at the groups beside the list.
    await expect.poll(() => hasFocus(pageB.locator('.host-card[data-host="Рабочий"]')), WAIT).toBe(true);
    expect(await pageB.locator('.hosts-side .alert').count()).toBe(0);
  });

  it('enrols a sync-server profile from the "Новый профиль" dialog', async () => {
    await pageB.keyboard.press('Control+Shift+KeyH');
    await pageB.locator('.host-card').first().waitFor(WAIT);
    await pageB.locator('.profile-switch').click();
    await pageB.getByRole('menuitem', { name: 'Добавить профиль' }).click();
    const dialog = pageB.getByRole('dialog', { name: 'Новый профиль' });
    await dialog.getByRole('radio', { name: /Свой backend/ }).click();
    await dialog.getByLabel('Название').fill('Полка Бориса');
    await dialog.getByRole('radio', { name: 'Регистрация' }).click();
    // The registration word comes in the address's query.
    await dialog.getByLabel('Адрес сервера').fill(`${hubUrl}/?secret=${WORD}`);
    await dialog.getByLabel('Имя').fill('boris');
    await dialog.getByLabel('Пароль', { exact: true }).fill('boris-password-1');
    const go = dialog.getByRole('button', { name: 'Зарегистрироваться' });
    expect(await go.isDisabled()).toBe(true); // no pass phrase yet
    await dialog.getByLabel('Парольная фраза полки').fill('фраза Бориса');
    await go.click();

    const enrol = dialog.locator('[data-enrolment]');
    await enrol.waitFor(WAIT);
    const borisKey = await enrol.getByLabel('Ключ, если QR не отсканировать').inputValue();
    expect(borisKey).not.toBe(key);
    await dialog.screenshot({ path: artifactPath('sync-enrolment-night.png') });
    await enrol.getByLabel('Код из приложения').fill(await nextCode(borisKey));
    await enrol.getByRole('button', { name: 'Подтвердить и войти' }).click();
    await dialog.waitFor({ state: 'detached', ...WAIT });
    await expect.poll(() => pageB.locator('.profile-switch').textContent(), WAIT).toContain('Полка Бориса');
  });
});
