import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';

const TOKEN = 'e2e-reconnect-token';

describe.skipIf(!requireServer())('the channel comes back after the core restarts', () => {
  let browser: Awaited<ReturnType<typeof launchBrowser>>;

  beforeAll(async () => {
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
  });

  it('local mode: reconnects by itself and the page works again', async () => {
    const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
    try {
      await server.start();
      const page = await browser.context.newPage();
      await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
      await page.goto(`${server.origin}/`);
      await page.locator('.chip[data-status="open"]').waitFor();
      await page.keyboard.press('Control+KeyL');
      // the terminal's view is fetched on its first opening and starts the shell once drawn
      await page.locator('.tabs > [role="tab"][data-state="ready"]').waitFor();
      await server.stop();
      // The page tries again at once, so the chip goes from "closed" to "connecting" and back
      // while the core is away: its state and its text are looked at together.
      await page.locator('.chip[data-status="closed"]', { hasText: 'Нет связи с ядром' }).waitFor();
      await page.locator('.tabs > [role="tab"][data-state="closed"]').waitFor();
      await server.start();
      await page.locator('.chip[data-status="open"]').waitFor({ timeout: 20_000 });
      await page.keyboard.press('Control+Comma');
      await page.getByRole('button', { name: 'Журнал' }).click();
      await expect.poll(() => page.locator('.log-text').textContent()).not.toBe('Читаем журнал…');
      expect(await page.locator('[data-page="logs"] .alert').count()).toBe(0);
      await page.close();
    } finally {
      await server.dispose();
    }
  });

  it('remote mode: resumes the session on the new connection before the page asks anything', async () => {
    const server = new CoreServer({ args: ['--register-word', 'e2e-first-word'] });
    try {
      await server.start();
      const page = await browser.context.newPage();
      await page.goto(`${server.origin}/`);
      await page.getByRole('heading', { name: 'Первый вход' }).waitFor();
      await page.locator('input[name="username"]').fill('ops');
      await page.locator('input[name="password"]').fill('pw-1');
      await page.locator('input[name="word"]').fill('e2e-first-word');
      await page.getByRole('button', { name: 'Создать и войти' }).click();
      await page.locator('.frame').waitFor();
      await server.stop();
      await page.locator('.chip[data-status="closed"]').waitFor();
      await server.start();
      await page.locator('.chip[data-status="open"]').waitFor({ timeout: 20_000 });
      // Still signed in, and calls that need the user succeed on the new connection.
      expect(await page.locator('.statusbar').textContent()).toContain('ops');
      await page.keyboard.press('Control+Comma');
      await page.getByRole('button', { name: 'Журнал' }).click();
      await expect.poll(() => page.locator('.log-text').textContent()).not.toBe('Читаем журнал…');
      expect(await page.locator('[data-page="logs"] .alert').count()).toBe(0);
      await page.close();
    } finally {
      await server.dispose();
    }
  });
});
