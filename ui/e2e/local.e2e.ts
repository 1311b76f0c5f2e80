import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, localCoreSuite, requireServer } from './harness';

const TOKEN = 'e2e-core-token-0123456789abcdef';

describe.skipIf(!requireServer())('desktop window (local mode)', () => {
  const suite = localCoreSuite(TOKEN);
  const server = suite.server;

  function openDesktop(theme?: string): Promise<Page> {
    return theme ? suite.open(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`) : suite.open();
  }

  it('signs in as the local user without a form and shows the frame', async () => {
    const page = await openDesktop();
    await expect(page.locator('.chip').textContent()).resolves.toContain('Локально');
    const status = page.locator('.statusbar');
    await expect.poll(() => status.textContent()).toContain('Локальные файлы доступны');
    expect(await status.textContent()).toContain('Этот компьютер');
    expect(await status.textContent()).toContain('Сессий нет');
    expect(await page.title()).toBe('Orvanel');
    expect(await page.locator('html').getAttribute('lang')).toBe('ru');
    await page.close();
  });

  it('drives the window through the bridge', async () => {
    const page = await openDesktop();
    await page.getByRole('button', { name: 'Свернуть', exact: true }).click();
    await page.getByRole('button', { name: 'Закрыть', exact: true }).click();
    // Pressing on the empty part of the tabs bar moves the window.
    const bar = await page.locator('.drag-space').boundingBox();
    if (!bar) throw new Error('no tabs bar');
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    const calls = await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[][] }).__bridgeCalls.map((c) => c[0]));
    expect(calls).toEqual(['minimize', 'close', 'startDragging']);
    await page.close();
  });

  it('opens local terminal tabs from the menu and hotkeys and closes them', async () => {
    const page = await openDesktop();
    await page.getByRole('button', { name: 'Новая сессия' }).click();
    await page.getByRole('menuitem', { name: 'Терминал этого компьютера' }).click();
    await page.keyboard.press('Control+KeyL');
    const tabs = page.locator('.tabs > [role="tab"]');
    await expect.poll(() => tabs.count()).toBe(2);
    await page.keyboard.press('Control+KeyW');
    await expect.poll(() => tabs.count()).toBe(1);
    await page.keyboard.press('Control+Comma');
    await page.locator('.settings').waitFor();
    await page.getByRole('button', { name: 'Назад' }).click();
    await expect.poll(() => page.locator('.tabs > [role="tab"][aria-selected="true"]').count()).toBe(1);
    // Enter on the tab's close button closes it rather than showing the tab.
    await page.locator('.tabs > [role="tab"] .tab-close').focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => tabs.count()).toBe(0);
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    await page.close();
  });

  it('stays on the start screen without the start script', async () => {
    const page = await suite.context().newPage();
    await page.addInitScript(desktopInitScript(null));
    await page.goto(`${server.origin}/`);
    await page.getByRole('heading', { name: 'Запускаем ядро' }).waitFor();
    await page.close();
  });

  it('says so when the core does not answer, and connects on "Повторить" once it does', async () => {
    const late = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
    try {
      await late.start();
      const port = late.port;
      await late.stop();
      const page = await suite.context().newPage();
      await page.addInitScript(desktopInitScript({ port, token: TOKEN }));
      await page.goto(`${server.origin}/`);
      await page.getByRole('heading', { name: 'Ядро не отвечает' }).waitFor();
      expect(await page.locator('[data-screen="silent"] p').textContent()).toBe(
        `Этот компьютер не отвечает по адресу ws://127.0.0.1:${port}/rpc. Клиент сам продолжает переподключаться.`,
      );
      await late.start();
      // The client keeps retrying on its own, so its next attempt may win the race with the
      // click and take the button away mid-click; either way the page must end up connected.
      const open = page.locator('.chip[data-status="open"]');
      await Promise.race([
        page.getByRole('button', { name: 'Повторить' }).click().catch(() => undefined),
        open.waitFor(),
      ]);
      await open.waitFor();
      await page.close();
    } finally {
      await late.dispose();
    }
  });

  it('reads the log and remembers the chosen theme and font size', async () => {
    const page = await openDesktop();
    await page.keyboard.press('Control+Comma');
    await page.getByRole('button', { name: 'Журнал' }).click();
    await expect.poll(() => page.locator('.log-text').textContent()).not.toBe('Читаем журнал…');
    expect(await page.locator('[data-page="logs"] .alert').count()).toBe(0);
    await page.getByRole('button', { name: 'Оформление' }).click();
    await page.locator('[data-theme-id="graphite"]').click();
    await page.locator('input[type="range"]').fill('16');
    await page.reload();
    await page.locator('.chip[data-status="open"]').waitFor();
    expect(await page.locator('html').getAttribute('data-theme')).toBe('graphite');
    const size = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--termsize').trim());
    expect(size).toBe('16px');
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it('goes from one settings page to another without a blank page between them', async () => {
    const page = await openDesktop();
    await page.keyboard.press('Control+Comma');
    await page.locator('.settings-body[data-page="look"] .theme-grid').first().waitFor();
    // Every state of the page body the browser could draw, from here on: after each change
    // that React commits, whether the body had anything in it.
    await page.evaluate(() => {
      const w = window as unknown as { __blankBodies: string[] };
      w.__blankBodies = [];
      new MutationObserver(() => {
        const body = document.querySelector<HTMLElement>('.settings-body');
        if (body && body.childElementCount === 0) w.__blankBodies.push(body.dataset.page ?? '?');
      }).observe(document.querySelector('.settings-main')!, { childList: true, subtree: true });
    });
    // The pages other features give the settings, each opened for the first time.
    for (const [name, id] of [['Ассистент', 'assistant'], ['Свои устройства', 'devices'], ['Журнал', 'logs']] as const) {
      await page.getByRole('button', { name, exact: true }).click();
      await page.locator(`.settings-body[data-page="${id}"] > *`).first().waitFor();
    }
    expect(await page.evaluate(() => (window as unknown as { __blankBodies: string[] }).__blankBodies)).toEqual([]);
    await page.close();
  });

  it.each(['day', 'night', 'contrast'])('shows the frame in the %s theme', async (theme) => {
    const page = await openDesktop(theme);
    await page.keyboard.press('Control+KeyL');
    await page.keyboard.press('Control+KeyT');
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath(`frame-${theme}.png`) });
    await page.keyboard.press('Control+Comma');
    await page.locator('.theme-grid').first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: artifactPath(`settings-${theme}.png`) });
    await page.close();
  });
});
