import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import WebSocket from 'ws';
import { artifactPath, localCoreSuite, requireServer } from './harness';

const TOKEN = 'e2e-hosts-token-0123456789abcdef';

/** One call on a socket of its own, the way the page makes them. */
async function coreCall<T = unknown>(port: number, method: string, params?: unknown): Promise<T> {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/rpc?token=${TOKEN}`);
  try {
    await new Promise<void>((resolve, reject) => {
      ws.once('open', () => resolve());
      ws.once('error', reject);
    });
    return await new Promise<T>((resolve, reject) => {
      ws.on('message', (data) => {
        const reply = JSON.parse(String(data)) as { id?: number; ok?: boolean; result?: T; error?: { message: string } };
        if (reply.id !== 1) return;
        if (reply.ok) resolve(reply.result as T);
        else reject(new Error(reply.error?.message));
      });
      ws.send(JSON.stringify(params === undefined ? { id: 1, method } : { id: 1, method, params }));
    });
  } finally {
    ws.close();
  }
}

const card = (page: Page, name: string) => page.locator(`.host-card[data-host="${name}"]`);
const sectionNames = (page: Page) => page.locator('.host-section .section-name').allTextContents();
const cardNames = (page: Page) => page.locator('.host-card .host-name').allTextContents();

async function fill(dialog: Locator, label: string, value: string) {
  await dialog.getByLabel(label, { exact: true }).first().fill(value);
}

describe.skipIf(!requireServer())('hosts view', () => {
  const suite = localCoreSuite(TOKEN);
  const server = suite.server;

  async function open(): Promise<Page> {
    const page = await suite.open();
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    return page;
  }

  it('creates, edits, filters, groups and deletes hosts', async () => {
    const page = await open();
    await page.getByText('Ни одного хоста').waitFor();

    // A new host; the FTP switch moves the default port and back.
    await page.getByRole('button', { name: 'Новый хост' }).first().click();
    let dialog = page.getByRole('dialog', { name: 'Новый хост' });
    await fill(dialog, 'Название', 'web-01');
    await fill(dialog, 'Адрес', '10.0.0.5');
    await dialog.getByRole('radio', { name: 'FTP', exact: true }).click();
    expect(await dialog.getByLabel('Порт').inputValue()).toBe('21');
    await dialog.getByRole('radio', { name: 'SSH / SFTP' }).click();
    expect(await dialog.getByLabel('Порт').inputValue()).toBe('22');
    await fill(dialog, 'Порт', '70000');
    await dialog.getByText('1—65535').waitFor();
    expect(await dialog.getByRole('button', { name: 'Добавить' }).isDisabled()).toBe(true);
    await fill(dialog, 'Порт', '2222');
    await dialog.getByLabel('Пароль', { exact: true }).fill('s3cret');
    await fill(dialog, 'Метки', 'nginx, eu');
    await dialog.getByRole('button', { name: 'Добавить' }).click();
    await dialog.waitFor({ state: 'detached' });
    await card(page, 'web-01').waitFor();
    // The saved host is selected and shown in the detail column.
    await page.locator('.hosts-detail .detail-name', { hasText: 'web-01' }).waitFor();
    expect(await page.locator('.hosts-detail').textContent()).toContain('root@10.0.0.5:2222');

    // More hosts come straight from the core; the list follows after a reload.
    await coreCall(server.port, 'hosts.create', { name: 'db-main', hostname: 'db.internal', port: 5022, username: 'postgres', authKind: 'key', keyPath: '~/.ssh/id_db', group: 'Базы', tags: ['pg'] });
    await coreCall(server.port, 'hosts.create', { name: 'db-replica', hostname: 'db2.internal', port: 22, username: 'postgres', authKind: 'agent', group: 'Базы', tags: [] });
    await coreCall(server.port, 'hosts.create', { name: 'ftp-archive', hostname: 'files.example', port: 21, username: 'upload', protocol: 'ftp', authKind: 'password', tags: [] });
    await page.reload();
    await card(page, 'db-main').waitFor();
    expect(await sectionNames(page)).toEqual(['Базы', 'Без группы']);
    expect(await card(page, 'ftp-archive').textContent()).toContain('FTP');
    expect(await card(page, 'ftp-archive').getByRole('button', { name: 'Терминал' }).isDisabled()).toBe(true);

    // Editing fills the stored password back into the form.
    await card(page, 'web-01').click();
    await page.locator('.hosts-detail').getByRole('button', { name: 'Изменить' }).click();
    dialog = page.getByRole('dialog', { name: 'Изменить «web-01»' });
    await expect.poll(() => dialog.getByLabel('Пароль', { exact: true }).inputValue()).toBe('s3cret');
    await page.evaluate(() => document.fonts.ready);
    await dialog.screenshot({ path: artifactPath('host-form.png') });
    await fill(dialog, 'Название', 'web-02');
    await dialog.getByRole('button', { name: 'Сохранить' }).click();
    await card(page, 'web-02').waitFor();
    expect(await card(page, 'web-01').count()).toBe(0);

    // Search and the group filter.
    const search = page.getByPlaceholder('Поиск по имени, адресу, метке');
    await search.fill('PG');
    await expect.poll(() => cardNames(page)).toEqual(['db-main']);
    await search.fill('nothing-like-this');
    await page.getByText('Ничего не нашлось').waitFor();
    await search.fill('');
    await page.locator('.hosts-side .side-item', { hasText: 'Базы' }).click();
    await expect.poll(() => cardNames(page)).toEqual(['db-main', 'db-replica']);
    await page.locator('.hosts-side .side-item', { hasText: 'Базы' }).click();
    await expect.poll(() => cardNames(page)).toHaveLength(4);

    // Screenshots of the list and the tiles with one host chosen.
    await card(page, 'db-main').click();
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('hosts-list.png') });
    await page.getByRole('radio', { name: 'Плиткой' }).click();
    await page.locator('.host-tiles').first().waitFor();
    await page.locator('.frame').screenshot({ path: artifactPath('hosts-tiles.png') });
    await page.reload();
    await page.locator('.host-tiles').first().waitFor();
    await page.getByRole('radio', { name: 'Списком' }).click();

    // A preset group for one host, through the group row.
    await card(page, 'web-02').click();
    await page.locator('.hosts-detail .group-pick').click();
    await page.getByRole('menuitem', { name: 'Продакшн' }).click();
    await expect.poll(() => sectionNames(page)).toEqual(['Базы', 'Без группы', 'Продакшн']);

    // Renaming a group moves its hosts.
    await card(page, 'db-main').click();
    await page.locator('.hosts-detail .group-pick').click();
    await page.getByRole('menuitem', { name: 'Переименовать…' }).click();
    const prompt = page.getByRole('dialog', { name: 'Переименовать группу' });
    await prompt.getByRole('textbox').fill('Данные');
    await prompt.getByRole('button', { name: 'Переименовать' }).click();
    await expect.poll(() => sectionNames(page)).toEqual(['Без группы', 'Данные', 'Продакшн']);
    const stored = await coreCall<{ group?: string; name: string }[]>(server.port, 'hosts.list');
    expect(stored.filter((h) => h.group === 'Данные').map((h) => h.name).sort()).toEqual(['db-main', 'db-replica']);

    // Two hosts in different groups: the group actions need one common group.
    await card(page, 'web-02').click({ modifiers: ['Control'] });
    await page.locator('.hosts-detail .detail-name', { hasText: 'Выделено 2' }).waitFor();
    await page.locator('.hosts-detail .group-pick').click();
    const rename = page.getByRole('menuitem', { name: 'Переименовать…' });
    expect(await rename.isDisabled()).toBe(true);
    expect(await rename.getAttribute('title')).toBe('У выделенных хостов группы разные — сначала сведите их в одну');
    await page.keyboard.press('Escape');

    // Select all, delete all but what the user leaves out.
    await page.locator('.hosts-center h2').click();
    await page.keyboard.press('Control+KeyA');
    await page.locator('.hosts-detail .detail-name', { hasText: 'Выделено 4' }).waitFor();
    await card(page, 'ftp-archive').click({ modifiers: ['Control'] });
    await page.locator('.hosts-detail').getByRole('button', { name: 'Удалить (3)' }).click();
    const ask = page.getByRole('dialog', { name: 'Удалить 3 хоста?' });
    expect(await ask.textContent()).toContain('подключения и сохранённые для них секреты будут стёрты из ядра');
    await ask.getByRole('button', { name: 'Удалить (3)' }).click();
    await expect.poll(() => cardNames(page)).toEqual(['ftp-archive']);
    expect(await page.locator('.hosts-detail').count()).toBe(0);
    await page.close();
  });

  it('keeps the hosts of local profiles apart', async () => {
    await coreCall(server.port, 'hosts.create', { name: 'home-box', hostname: 'home.example', port: 22, username: 'me', authKind: 'agent', tags: [] });
    const page = await open();
    await card(page, 'home-box').waitFor();
    const first = await cardNames(page);
    const switcher = page.locator('.profile-switch');
    const defaultTitle = (await switcher.locator('.profile-switch-title').textContent())?.trim() ?? '';

    await switcher.click();
    await page.getByRole('menuitem', { name: 'Добавить профиль' }).click();
    const dialog = page.getByRole('dialog', { name: 'Новый профиль' });
    await dialog.getByLabel('Название').fill('Работа');
    await dialog.getByRole('button', { name: 'Создать' }).click();
    await expect.poll(() => switcher.textContent()).toContain('Работа');
    await page.getByText('Ни одного хоста').waitFor();

    await page.getByRole('button', { name: 'Новый хост' }).first().click();
    const form = page.getByRole('dialog', { name: 'Новый хост' });
    await fill(form, 'Название', 'work-box');
    await fill(form, 'Адрес', 'work.example');
    await form.getByRole('radio', { name: 'Агент SSH' }).click();
    await form.getByRole('button', { name: 'Добавить' }).click();
    await card(page, 'work-box').waitFor();

    // Back to the first profile: its own hosts only.
    await switcher.click();
    const menu = page.locator('.profile-menu');
    // The menu asks the core for the counts as it opens: the new host shows once they come.
    await expect.poll(() => menu.locator('.profile-row[data-profile="Работа"]').textContent()).toContain('1 хост');
    await page.screenshot({ path: artifactPath('profiles-menu.png'), clip: { x: 0, y: 0, width: 640, height: 360 } });
    await menu.locator(`.profile-row[data-profile="${defaultTitle}"] .profile-pick`).click();
    await expect.poll(() => cardNames(page)).toEqual(first);

    // A tab open in one profile closes with the switch.
    await card(page, 'home-box').click();
    await page.keyboard.press('Control+KeyL');
    await expect.poll(() => page.locator('.tabs > [role="tab"]').count()).toBe(1);
    await page.locator('.rail-item[aria-label="Хосты"]').click();
    await switcher.click();
    await page.locator('.profile-menu .profile-row[data-profile="Работа"] .profile-pick').click();
    await expect.poll(() => cardNames(page)).toEqual(['work-box']);
    expect(await page.locator('.tabs > [role="tab"]').count()).toBe(0);

    // Rename, then delete the current profile: the page goes back to the first one.
    await switcher.click();
    await page.locator('.profile-menu .profile-row[data-profile="Работа"]').getByRole('button', { name: 'Переименовать' }).click();
    const prompt = page.getByRole('dialog', { name: 'Переименовать профиль' });
    await prompt.getByRole('textbox').fill('Проект');
    await prompt.getByRole('button', { name: 'Переименовать' }).click();
    await expect.poll(() => switcher.textContent()).toContain('Проект');
    await switcher.click();
    await page.locator('.profile-menu .profile-row[data-profile="Проект"]').getByRole('button', { name: 'Убрать профиль вместе с его хостами' }).click();
    const ask = page.getByRole('dialog', { name: 'Удалить профиль «Проект»?' });
    await ask.getByRole('button', { name: 'Удалить профиль' }).click();
    await expect.poll(() => switcher.textContent()).toContain(defaultTitle);
    await expect.poll(() => cardNames(page)).toEqual(first);
    const profiles = await coreCall<{ profiles: { title: string }[] }>(server.port, 'profiles.list');
    expect(profiles.profiles.map((p) => p.title)).toEqual([defaultTitle]);
    await page.close();
  });
  it('asks for the own devices from the side column and shows the core refusing without a sync server', async () => {
    const page = await open();
    const box = page.locator('.hosts-side button[data-action="devices"]');
    expect(await box.textContent()).toContain('Спросить сервер Orvanel, какие ваши устройства сейчас в сети');
    await box.click();
    await page.locator('.hosts-side .alert', { hasText: 'Сначала войдите на сервер Orvanel' }).waitFor();
    expect(await box.isEnabled()).toBe(true);
    await page.close();
  });
  it("offers the profile's proxies in the host form and keeps the choice", async () => {
    const proxy = await coreCall<{ id: string }>(server.port, 'proxy.save', {
      proxy: { label: 'office', protocol: 'socks5', host: '127.0.0.1', port: 1080 },
    });
    await coreCall(server.port, 'hosts.create', { name: 'no-secret', hostname: '10.0.0.10', port: 22, username: 'root', protocol: 'sftp', authKind: 'password', tags: [] });
    const page = await open();
    await page.getByRole('button', { name: 'Новый хост' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Новый хост' });
    await fill(dialog, 'Название', 'behind-proxy');
    await fill(dialog, 'Адрес', '10.0.0.9');
    // The suggested user name goes on the first click: typing replaces it.
    await dialog.getByLabel('Пользователь', { exact: true }).click();
    await page.keyboard.type('t4ui');
    expect(await dialog.getByLabel('Пользователь', { exact: true }).inputValue()).toBe('t4ui');
    await dialog.getByLabel('Пароль', { exact: true }).fill('s3cret');
    // "Один" without a proxy: refused, and said beside the picker, also after "—" is taken
    // with Enter.
    await dialog.getByRole('radio', { name: 'Один' }).click();
    const why = dialog.getByText('Выберите прокси — без него хост с режимом «Один» не подключится');
    await why.waitFor();
    const add = dialog.getByRole('button', { name: 'Добавить' });
    expect(await add.isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Через какой прокси' }).press('ArrowDown');
    await page.getByRole('menuitemradio', { name: '—', exact: true }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.getByLabel('Название', { exact: true }).press('Enter');
    await page.waitForTimeout(300);
    expect(await dialog.isVisible()).toBe(true);
    expect(await add.isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Через какой прокси' }).click();
    await page.getByRole('menuitemradio', { name: 'office — 127.0.0.1:1080', exact: true }).click();
    await why.waitFor({ state: 'detached' });
    await add.click();
    await dialog.waitFor({ state: 'detached' });
    const hosts = await coreCall<{ id: string; name: string; username: string; proxyMode: string; proxyId?: string }[]>(server.port, 'hosts.list');
    const saved = hosts.find((h) => h.name === 'behind-proxy');
    expect(saved).toMatchObject({ username: 't4ui', proxyMode: 'fixed', proxyId: proxy.id });

    // "Забыть сохранённый пароль" is offered only where a password is kept.
    for (const [name, offered] of [['behind-proxy', true], ['no-secret', false]] as const) {
      await card(page, name).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Изменить' }).click();
      const edit = page.getByRole('dialog', { name: `Изменить «${name}»` });
      await edit.getByLabel('Пароль', { exact: true }).waitFor();
      // The stored secret is read back before the button can show.
      if (offered) await expect.poll(() => edit.getByLabel('Пароль', { exact: true }).inputValue()).toBe('s3cret');
      else await page.waitForTimeout(300);
      expect(await edit.getByRole('button', { name: 'Забыть сохранённый пароль' }).count()).toBe(offered ? 1 : 0);
      await edit.getByRole('button', { name: 'Отмена' }).click();
      await edit.waitFor({ state: 'detached' });
    }
    await page.close();
  });
});
