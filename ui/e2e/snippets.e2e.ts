import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, localCoreSuite, requireServer } from './harness';

const TOKEN = 'e2e-snippets-token-0123456789abcd';

const snippetCard = (page: Page, title: string) => page.locator(`.snippet-card[data-snippet="${title}"]`);

describe.skipIf(!requireServer())('snippets and the command catalogue', () => {
  const suite = localCoreSuite(TOKEN);

  async function open(): Promise<Page> {
    const page = await suite.open();
    await page.locator('.rail-item[aria-label="Сниппеты"]').click();
    await page.getByRole('heading', { name: 'Сниппеты' }).waitFor();
    return page;
  }

  async function newSnippet(page: Page, title: string, command: string, hotkey: string) {
    await page.getByRole('button', { name: 'Новый сниппет' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Новый сниппет' });
    await dialog.getByLabel('Название').fill(title);
    await dialog.getByLabel('Команда').fill(command);
    await dialog.getByRole('button', { name: 'Alt + цифра', exact: true }).click();
    await page.getByRole('menuitemradio', { name: hotkey, exact: true }).click();
    await dialog.getByRole('button', { name: 'Добавить' }).click();
    await dialog.waitFor({ state: 'detached' });
  }

  it('creates snippets with a hotkey that moves between them', async () => {
    const page = await open();
    await page.getByText('Сниппетов пока нет').waitFor();

    await page.getByRole('button', { name: 'Новый сниппет' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Новый сниппет' });
    await dialog.getByLabel('Команда').fill('ssh -p {{порт}} {{ хост }} && echo {{порт}}');
    await dialog.getByText('Перед вставкой Orvanel спросит: {{порт}}, {{хост}}').waitFor();
    expect(await dialog.getByRole('button', { name: 'Добавить' }).isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Отмена' }).click();

    await newSnippet(page, 'Вход на бастион', 'ssh -p {{порт}} {{ хост }}', '3');
    const first = snippetCard(page, 'Вход на бастион');
    await first.waitFor();
    expect(await first.locator('kbd').textContent()).toBe('Alt+3');
    expect(await first.locator('.tag').allTextContents()).toEqual(['порт', 'хост']);
    expect(await first.locator('.ph').allTextContents()).toEqual(['{{порт}}', '{{ хост }}']);

    // The same number for another snippet: the form warns, the first one loses it.
    await page.getByRole('button', { name: 'Новый сниппет' }).first().click();
    const second = page.getByRole('dialog', { name: 'Новый сниппет' });
    await second.getByRole('button', { name: 'Alt + цифра', exact: true }).click();
    await page.getByRole('menuitemradio', { name: '3', exact: true }).click();
    await second.getByText('Номер занят одним сниппетом: прежний владелец его потеряет.').waitFor();
    await second.getByLabel('Название').fill('Место на диске');
    await second.getByLabel('Команда').fill('df -h');
    await second.getByLabel('Группа').fill('Проверки');
    await second.getByRole('button', { name: 'Добавить' }).click();
    await expect.poll(() => snippetCard(page, 'Место на диске').locator('kbd').textContent()).toBe('Alt+3');
    await expect.poll(() => first.locator('kbd').count()).toBe(0);
    expect(await page.locator('.hosts-side .side-item .grow').allTextContents()).toEqual(['Все', 'Без группы', 'Проверки']);
    expect(await page.locator('.hosts-side .side-item .count').allTextContents()).toEqual(['2', '1', '1']);
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('snippets.png') });

    // Deleting asks first.
    await first.getByRole('button', { name: 'Удалить' }).click();
    const ask = page.getByRole('dialog', { name: 'Удалить сниппет' });
    expect(await ask.textContent()).toContain('«Вход на бастион» исчезнет вместе с текстом команды. Отменить это будет нечем.');
    await ask.getByRole('button', { name: 'Удалить' }).click();
    await expect.poll(() => first.count()).toBe(0);
    await page.close();
  });

  it('finds catalogue commands by search and adds them', async () => {
    const page = await open();
    await snippetCard(page, 'Место на диске').waitFor();

    const search = page.getByPlaceholder('Поиск по своим и готовым командам');
    await search.fill('pg_restore');
    const hit = page.locator('.catalog-hit', { hasText: 'Развернуть дамп' });
    await hit.waitFor();
    expect(await hit.textContent()).toContain('необратимо');
    await hit.getByRole('button', { name: 'Добавить в свои' }).click();
    const added = snippetCard(page, 'Развернуть дамп');
    await added.waitFor();
    // Once owned it is no longer offered.
    await expect.poll(() => page.locator('.catalog-hit').count()).toBe(0);
    await search.fill('');
    expect(await page.locator('.host-section .section-name').allTextContents()).toEqual(['Проверки', 'PostgreSQL']);

    // The catalogue: a pack search, its counts, and a single command view.
    await page.getByRole('button', { name: 'Готовые команды' }).click();
    await page.getByRole('heading', { name: 'Каталог команд' }).waitFor();
    expect(await page.locator('.hosts-head .muted').textContent()).toBe('13 наборов, 84 команды для ubuntu — каталог лежит внутри Orvanel, сети не требует');
    const postgres = page.locator('.pack-card[data-pack="postgres"]');
    expect(await postgres.textContent()).toContain('не добавлено: 6');
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('catalog-packs.png') });

    await page.getByPlaceholder('nginx, postgres, certbot, ufw…').fill('certbot');
    await expect.poll(() => page.locator('.pack-card').evaluateAll((els) => els.map((e) => e.getAttribute('data-pack')))).toEqual(['certbot']);
    await page.getByRole('radio', { name: 'Отдельные команды' }).click();
    const rows = page.locator('.hosts-center .command-row');
    await expect.poll(() => rows.count()).toBe(5);

    // A whole pack at once, from the detail column.
    await page.locator('.pack-dot + .grow', { hasText: 'Файрвол' }).click();
    await page.locator('.catalog-detail').getByRole('button', { name: 'Добавить остальные (3)' }).click();
    await page.locator('.catalog-detail').getByRole('button', { name: 'Всё уже добавлено' }).waitFor();
    await page.getByPlaceholder('nginx, postgres, certbot, ufw…').fill('');
    await page.locator('.side-item', { hasText: 'Добавлены целиком' }).click();
    await page.getByRole('radio', { name: 'Наборы' }).click();
    await expect.poll(() => page.locator('.pack-card').evaluateAll((els) => els.map((e) => e.getAttribute('data-pack')))).toEqual(['ufw']);
    await page.locator('.side-item', { hasText: 'Все наборы' }).click();
    await page.getByRole('radio', { name: 'Отдельные команды' }).click();
    await page.locator('.pack-dot + .grow', { hasText: 'VLESS (Xray)' }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.locator('.frame').screenshot({ path: artifactPath('catalog-commands.png') });

    await page.locator('.side-item', { hasText: 'Мои сниппеты' }).click();
    await expect.poll(() => page.locator('.host-section .section-name').allTextContents()).toEqual(['Проверки', 'Файрвол', 'PostgreSQL']);
    await page.close();
  });
});
