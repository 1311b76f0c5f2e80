// The assistant's settings page against a loopback stand-in of the AI gateway: the gateway's
// own models are offered, a long model name shows whole at 900×700 and 1280×800, and a model
// the gateway does not list is named as such — in the day and night themes.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';
import { CoreClient } from './terminalPeers';

const TOKEN = 'e2e-assistant-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };
const KEY = 'sk-or-e2e-key';
const LONG = { id: 'anthropic/claude-opus-4.1-extended-thinking-preview-2026-05', name: 'Anthropic: Claude Opus 4.1 Extended Thinking (Preview, May 2026)' };

// What the gateway answers with our key; anything else is refused as a real gateway would.
const gateway = createServer((req, res) => {
  if (req.headers.authorization !== `Bearer ${KEY}`) {
    res.writeHead(401, { 'content-type': 'application/json' }).end('{"error":{"message":"no"}}');
    return;
  }
  const path = (req.url ?? '').split('?')[0];
  const bodies: Record<string, unknown> = {
    '/api/v1/models': { data: [LONG, { id: 'openai/gpt-5.6-luna', name: 'GPT-5.6 Luna' }, { id: 'qwen/qwen3-coder' }] },
    '/api/v1/key': { data: { usage: 1.25, limit: 10, limit_remaining: 8.75 } },
  };
  const body = bodies[path ?? ''];
  if (body === undefined) res.writeHead(404).end('{}');
  else res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
});
await new Promise<void>((r) => gateway.listen(0, '127.0.0.1', () => r()));
const gatewayUrl = `http://127.0.0.1:${(gateway.address() as AddressInfo).port}/api/v1`;

describe.skipIf(!requireServer())('assistant settings with the gateway\'s models', () => {
  const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true, args: ['--service', `openrouter=${gatewayUrl}`] });
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let core: CoreClient;

  beforeAll(async () => {
    await server.start();
    core = await CoreClient.open(server.port, TOKEN);
    await core.call('assistant.save', { provider: 'open-router', apiKey: KEY });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    core?.close();
    await browser?.close();
    await server.dispose();
    await new Promise((r) => gateway.close(r));
  });

  async function openPage(theme: string, width: number, height: number): Promise<Page> {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    await page.addInitScript(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    await page.keyboard.press('Control+Comma');
    await page.getByRole('button', { name: 'Ассистент', exact: true }).click();
    await page.getByText('Моделей доступно: 3').waitFor(WAIT);
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  it.for(['day', 'night'])('offers the gateway\'s models and shows the chosen one whole at 900 and 1280 px (%s)', { timeout: 120_000 }, async (theme) => {
    await core.call('assistant.save', { model: '' });
    for (const [width, height] of [[900, 700], [1280, 800]] as const) {
      const page = await openPage(theme, width, height);
      const field = page.locator('.ai-page .field').filter({ has: page.getByRole('button', { name: 'Модель' }) });
      const picker = field.getByRole('button', { name: 'Модель' });
      // The built-in default is not among the gateway's models: said beside the field.
      await field.getByText('Модели «anthropic/claude-opus-5» нет среди моделей OpenRouter — выберите другую').waitFor();

      // The list is the gateway's, chosen by keyboard alone.
      await picker.focus();
      await page.keyboard.press('ArrowDown');
      const list = page.getByRole('listbox', { name: 'Модель' });
      expect(await list.getByRole('option').count()).toBe(3);
      await page.keyboard.type('Extended');
      await page.keyboard.press('Enter');
      await expect.poll(() => core.call<{ model?: string }>('assistant.config').then((c) => c.model), WAIT).toBe(LONG.id);
      await expect.poll(() => field.locator('.field-error').count()).toBe(0);

      // Name and id whole, nothing cut, the button inside the page and the window.
      const face = picker.locator('.picker-current');
      await expect.poll(() => face.textContent()).toBe(`${LONG.name}${LONG.id}`);
      for (const part of await face.locator('span span').all()) {
        expect(await part.evaluate((el) => el.scrollWidth <= el.clientWidth + 0.5)).toBe(true);
      }
      expect(await face.evaluate((el) => el.scrollWidth <= el.clientWidth + 0.5)).toBe(true);
      const box = (await picker.boundingBox())!;
      const main = (await page.locator('.settings-body').boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(Math.min(main.x + main.width, width) + 0.5);
      await page.screenshot({ path: artifactPath(`assistant-settings-${theme}-${width}.png`) });
      await page.close();
      await core.call('assistant.save', { model: '' });

      // The terminal's panel says the same under its pickers, inside the panel.
      const term = await openPage(theme, width, height);
      await term.keyboard.press('Control+KeyL');
      await term.locator('.stage-view:not([hidden]) .term-tab').waitFor();
      const side = term.locator('.stage-view:not([hidden]) .term-side');
      if (!(await side.isVisible())) await term.locator('.stage-view:not([hidden])').getByRole('button', { name: 'Сниппеты и история' }).click();
      await side.getByRole('tab', { name: 'Ассистент' }).click();
      const missing = side.locator('.ai-missing');
      await missing.waitFor(WAIT);
      expect(await missing.textContent()).toBe('Модели «anthropic/claude-opus-5» нет среди моделей OpenRouter — выберите другую');
      const panel = (await side.boundingBox())!;
      for (const control of await side.locator('.ai-tools > *').all()) {
        const r = (await control.boundingBox())!;
        expect(r.x + r.width).toBeLessThanOrEqual(panel.x + panel.width + 0.5);
      }
      await term.locator('.frame').screenshot({ path: artifactPath(`assistant-panel-${theme}-${width}.png`) });
      await term.close();
    }
  });
});
