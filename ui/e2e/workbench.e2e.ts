// The assistant in a terminal (a fake command-line assistant), host lists in and out through
// the import and export dialog (the desktop bridge's save), and a cloud profile made against a
// loopback stand-in of the provider's API, in the day and night themes.
import { chmodSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, localCoreSuite, requireServer } from './harness';

const TOKEN = 'e2e-workbench-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };

// A fake `claude`: installed, signed in; it proposes one command, then says it is done once
// the command's output comes back.
const tools = mkdtempSync(join(tmpdir(), 'quorl-e2e-tools-'));
mkdirSync(join(tools, 'bin'));
writeFileSync(
  join(tools, 'bin', 'claude'),
  `#!/bin/sh
case "$1" in
  --version) echo 1.0; exit 0 ;;
  auth) exit 0 ;;
esac
case "$2" in
  *"Вывод:"*) echo '{"say":"Готово: файл на месте.","done":true}' ;;
  *) echo 'Вот план: {"say":"Проверю, что отвечает оболочка.","run":["echo quorl-e2e-$((40+2))"]}' ;;
esac
`,
);
chmodSync(join(tools, 'bin', 'claude'), 0o755);

// The cloud provider's API on loopback, with one project, two cloud servers (one without a
// public address) and a dedicated server.
function cloudStandIn(): { url: () => string; server: Server } {
  const pages: Record<string, unknown> = {
    '/api/v1/projects': { projects: [{ id: 1, name: 'Сайт' }] },
    '/api/v1/projects/1/resources/servers': { servers: [{ id: 10, name: 'web-1' }] },
  };
  const server = createServer((req, res) => {
    const path = (req.url ?? '').split('?')[0] ?? '';
    let body: unknown = pages[path];
    if (req.headers.authorization !== 'Bearer tw-e2e-token') {
      res.writeHead(401).end('{}');
      return;
    }
    if (path === '/api/v1/servers') {
      body = {
        servers: [
          { id: 10, name: 'web-1', root_pass: 'pw', networks: [{ type: 'public', ips: [{ type: 'ipv4', ip: '203.0.113.10', is_main: true }] }] },
          { id: 11, name: 'inner', networks: [] },
        ],
        meta: { total: 2 },
      };
    }
    if (path === '/api/v1/dedicated-servers') body = { dedicated_servers: [{ id: 5, name: 'metal', ip: '198.51.100.5', project_id: 1 }] };
    if (body === undefined) {
      res.writeHead(404).end('нет');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
  });
  server.listen(0, '127.0.0.1');
  return { url: () => `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

const cloud = cloudStandIn();
await new Promise<void>((r) => (cloud.server.listening ? r() : cloud.server.once('listening', () => r())));

afterAll(() => {
  cloud.server.close();
  rmSync(tools, { recursive: true, force: true });
});

function screen(page: Page): Promise<string> {
  return page.evaluate(() => {
    const rows = document.querySelector('.stage-view:not([hidden]) .xterm-rows');
    if (!rows) return '';
    return Array.from(rows.children, (r) => (r.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd()).join('\n');
  });
}

const FILES: { format: string; name: string; text: string; host: string }[] = [
  { format: 'sshconfig', name: 'config', text: 'Host ssh-box\n  HostName 10.0.0.1\n  User root\n  Port 2222\n', host: 'ssh-box' },
  {
    format: 'putty',
    name: 'putty-sessions.reg',
    text: 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\putty-box]\r\n"HostName"="10.0.0.2"\r\n"UserName"="admin"\r\n"PortNumber"=dword:00000016\r\n"Protocol"="ssh"\r\n',
    host: 'putty-box',
  },
  {
    format: 'filezilla',
    name: 'sitemanager.xml',
    text: '<?xml version="1.0" encoding="UTF-8"?>\n<FileZilla3><Servers><Server><Host>10.0.0.3</Host><Port>22</Port><Protocol>1</Protocol><Type>0</Type><User>fz</User><Logontype>0</Logontype><Name>fz-box</Name></Server></Servers></FileZilla3>\n',
    host: 'fz-box',
  },
];

describe.skipIf(!requireServer())('assistant, host lists and cloud profiles', () => {
  const suite = localCoreSuite(TOKEN, {
    args: ['--service', `timeweb=${cloud.url()}`],
    env: { PATH: `${join(tools, 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}` },
  });
  const open = (theme: string) => suite.open(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);

  it('the assistant runs a command in the terminal after "Выполнить"', async () => {
    const page = await open('day');
    await page.keyboard.press('Control+KeyL');
    await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
    const side = page.locator('.stage-view:not([hidden]) .term-side');
    await side.getByRole('tab', { name: 'Ассистент' }).click();
    await side.getByRole('button', { name: 'Источник ответов' }).click();
    await page.getByRole('menuitemradio', { name: 'Claude Code' }).click();
    const task = side.getByLabel('Задача для ассистента');
    await expect.poll(() => task.isEnabled(), WAIT).toBe(true);
    await task.fill('проверь оболочку');
    await task.press('Enter');
    const pending = side.getByTestId('ai-pending');
    await pending.waitFor(WAIT);
    expect(await pending.textContent()).toContain('echo quorl-e2e-$((40+2))');
    // Confirm mode is the default: nothing ran yet.
    expect(await screen(page)).not.toContain('quorl-e2e-42');
    await side.screenshot({ path: artifactPath('assistant-pending-day.png') });
    // The field keeps the keys while the commands wait: Enter there does not run them.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')), WAIT).toBe('Задача для ассистента');
    await pending.getByRole('button', { name: 'Выполнить' }).click();
    await expect.poll(() => screen(page), WAIT).toContain('quorl-e2e-42');
    await side.getByText('Готово: файл на месте.').waitFor(WAIT);
    // Then the field is there for the next task.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')), WAIT).toBe('Задача для ассистента');
    expect(await side.locator('.ai-output').first().textContent()).toContain('quorl-e2e-42');
    await page.close();
  });

  it('the assistant panel in the night theme', async () => {
    const page = await open('night');
    await page.keyboard.press('Control+KeyL');
    const side = page.locator('.stage-view:not([hidden]) .term-side');
    await side.getByRole('tab', { name: 'Ассистент' }).click();
    await side.getByText('Напишите, что нужно сделать на этой машине.', { exact: false }).waitFor(WAIT);
    await side.screenshot({ path: artifactPath('assistant-night.png') });
    await page.close();
  });

  it('imports a file of each format and exports the hosts again', async () => {
    const page = await open('day');
    for (const f of FILES) {
      await page.getByRole('button', { name: 'Импорт и экспорт' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Импорт и экспорт' });
      await dialog.locator('input[type="file"]').setInputFiles({ name: f.name, mimeType: 'text/plain', buffer: Buffer.from(f.text) });
      await dialog.getByText('Что переносим — 1 из 1').waitFor(WAIT);
      // The file read, "Добавить" is next and has the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? '')).toBe('Добавить (1)');
      if (f.format === 'putty') await dialog.screenshot({ path: artifactPath('import-preview-day.png') });
      await dialog.getByRole('button', { name: 'Добавить (1)' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('.host-card', { hasText: f.host }).first().waitFor(WAIT);
    }

    await page.getByRole('button', { name: 'Импорт и экспорт' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Импорт и экспорт' });
    await dialog.getByRole('radio', { name: 'Выгрузить' }).click();
    await dialog.getByRole('radio', { name: /^Orvanel/ }).click();
    await dialog.getByRole('button', { name: 'Выгрузить (3)' }).click();
    await dialog.getByText('Выгружено хостов: 3.').waitFor(WAIT);
    const saved = await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[][] }).__bridgeCalls.filter((c) => c[0] === 'invoke' && c[1] === 'save_file'));
    expect(saved).toHaveLength(1);
    const content = (saved[0]![2] as { content: string }).content;
    for (const f of FILES) expect(content).toContain(f.host);
    const dialogOpts = await page.evaluate(() => (window as unknown as { __bridgeCalls: unknown[][] }).__bridgeCalls.find((c) => c[0] === 'saveDialog'));
    expect((dialogOpts![1] as { defaultPath: string }).defaultPath).toBe('quorl-hosts.json');
    await dialog.screenshot({ path: artifactPath('export-day.png') });

    // The exported file reads back with all three hosts.
    await dialog.getByRole('radio', { name: 'Загрузить' }).click();
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'quorl-hosts.json', mimeType: 'application/json', buffer: Buffer.from(content) });
    await dialog.getByText('Что переносим — 3 из 3').waitFor(WAIT);
    await page.close();
  });

  it.each(['day', 'night'])('creates a cloud profile against the stand-in API (%s)', async (theme) => {
    const page = await open(theme);
    const switcher = page.locator('.profile-switch');
    await switcher.click();
    await page.getByRole('menuitem', { name: 'Добавить профиль' }).click();
    const dialog = page.getByRole('dialog', { name: 'Новый профиль' });
    await dialog.getByRole('radio', { name: /Timeweb Cloud/ }).click();
    await dialog.getByLabel('Название').fill(`Облако ${theme}`);
    const add = dialog.getByRole('button', { name: 'Добавить' });
    expect(await add.isDisabled()).toBe(true);
    await dialog.getByLabel('API-токен').fill(' tw-e2e-token ');
    await dialog.getByRole('button', { name: 'Проверить' }).click();
    await dialog.getByRole('status').waitFor(WAIT);
    expect(await dialog.getByRole('status').textContent()).toBe(
      'Нашлось серверов: 3, проектов: 1. Без публичного IPv4 — 1: подключаться к ним не из чего, они пропущены. Пароли и ключи Timeweb не отдаёт — вход к каждому хосту настраивается здесь, вручную.',
    );
    await dialog.screenshot({ path: artifactPath(`cloud-profile-${theme}.png`) });
    await add.click();
    await expect.poll(() => switcher.textContent(), WAIT).toContain(`Облако ${theme}`);
    await page.locator('.host-card', { hasText: 'web-1' }).first().waitFor(WAIT);
    await page.locator('.host-card', { hasText: 'metal' }).first().waitFor(WAIT);
    await page.locator('.frame').screenshot({ path: artifactPath(`cloud-hosts-${theme}.png`) });

    // The provider's own words wherever the page names it: the refreshes, and an imported
    // host's form, whose fields the next refresh brings back.
    await page.getByRole('button', { name: 'Обновить из Timeweb' }).waitFor(WAIT);
    await page.locator('.host-card', { hasText: 'web-1' }).first().click();
    await page.locator('.hosts-detail').getByRole('button', { name: 'Изменить' }).click();
    const form = page.getByRole('dialog', { name: 'Изменить «web-1»' });
    await form.waitFor(WAIT);
    const said = await form.textContent();
    for (const text of [
      'Название, адрес и порт приходят из облака Timeweb: ближайшая сверка вернёт их. Пользователь, ключ и пароль остаются вашими.',
      'Меняется в панели Timeweb — здесь эту правку затрёт ближайшая сверка',
      'Это проект Timeweb — группа берётся из него',
    ])
      expect(said).toContain(text);
    expect(await form.getByLabel('Группа').isDisabled()).toBe(true);
    await form.getByRole('button', { name: 'Отмена' }).click();
    await switcher.click();
    const row = page.locator(`.profile-row[data-profile="Облако ${theme}"]`);
    await row.getByRole('button', { name: 'Обновить список из Timeweb' }).waitFor(WAIT);
    await page.close();
  });
});
