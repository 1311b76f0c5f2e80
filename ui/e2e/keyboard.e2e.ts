import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';
import { randomUUID } from 'node:crypto';
import { CoreClient, freePort, LoopbackSshd, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const TOKEN = 'e2e-keyboard-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };

/** What has the focus: its role and name as a person hears them, and where it sits. */
interface Focus {
  tag: string;
  role: string | null;
  name: string;
  host: string | null;
  dialog: string | null;
  menu: boolean;
  region: string | null;
  visibleRing: boolean;
}

function focused(page: Page): Promise<Focus> {
  return page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    if (!a || a === document.body) return { tag: 'BODY', role: null, name: '', host: null, dialog: null, menu: false, region: null, visibleRing: false };
    const input = a as HTMLInputElement;
    const label = input.labels?.[0]?.querySelector('.field-label')?.textContent ?? input.labels?.[0]?.textContent ?? null;
    // The text of the element as read out: icons (aria-hidden) say nothing.
    const copy = a.cloneNode(true) as HTMLElement;
    copy.querySelectorAll('[aria-hidden="true"]').forEach((n) => n.remove());
    const name = (a.getAttribute('aria-label') ?? label ?? copy.textContent ?? '').trim();
    const style = getComputedStyle(a);
    return {
      tag: a.tagName,
      role: a.getAttribute('role'),
      name,
      host: a.dataset.host ?? null,
      dialog: a.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null,
      menu: !!a.closest('[role="menu"]'),
      region: a.closest('[data-region]')?.getAttribute('data-region') ?? null,
      visibleRing: a.matches(':focus-visible') && (style.outlineStyle !== 'none' || style.boxShadow !== 'none' || a.tagName === 'INPUT' || a.tagName === 'TEXTAREA'),
    };
  });
}

/** Presses Tab (Shift+Tab with `back`) until the focus is where `want` says. */
async function tabTo(page: Page, want: (f: Focus) => boolean, back = false, max = 60): Promise<Focus> {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const f = await focused(page);
    if (want(f)) return f;
  }
  throw new Error(`Tab never reached the wanted element; last: ${JSON.stringify(await focused(page))}`);
}

const named = (name: string) => (f: Focus) => f.name === name;

async function typeInto(page: Page, label: string, text: string): Promise<void> {
  await tabTo(page, (f) => f.name === label && (f.tag === 'INPUT' || f.tag === 'TEXTAREA'));
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.type(text);
}

/** The buttons on the screen that a screen reader could not name in Russian: an icon-only one
 *  without a Russian aria-label, or one whose aria-label is not Russian. */
function unnamedButtons(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll<HTMLElement>('button, [role="button"], [role="tab"], [role="radio"], [role="menuitem"]'))
      .filter((b) => b.getClientRects().length > 0 && !b.closest('[hidden]'))
      .filter((b) => {
        const copy = b.cloneNode(true) as HTMLElement;
        copy.querySelectorAll('[aria-hidden="true"]').forEach((n) => n.remove());
        const label = b.getAttribute('aria-label');
        if (label === null) return (copy.textContent ?? '').trim() === '';
        return !/[А-Яа-яЁё]/.test(label);
      })
      .map((b) => b.outerHTML.slice(0, 120)),
  );
}

async function pointerPresses(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __pointerPresses: number }).__pointerPresses);
}

/** Rows of the shown terminal as text. */
function screen(page: Page): Promise<string> {
  return page.evaluate(() => {
    const rows = document.querySelector('.stage-view:not([hidden]) .xterm-rows');
    if (!rows) return '';
    return Array.from(rows.children, (r) => (r.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd()).join('\n');
  });
}

async function waitScreen(page: Page, re: RegExp): Promise<void> {
  await expect.poll(() => screen(page), WAIT).toMatch(re);
}

const cardNames = (page: Page) => page.locator('.host-card .host-name').allTextContents();
const box = async (page: Page, selector: string) => {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not on the screen`);
  return b;
};

describe.skipIf(!requireServer())('the page from the keyboard', () => {
  const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
  const sshd = sshdAvailable() ? new LoopbackSshd() : null;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let core: CoreClient;
  let shellWorks = false;

  beforeAll(async () => {
    await server.start();
    await sshd?.start();
    core = await CoreClient.open(server.port, TOKEN);
    try {
      const r = await core.call<{ sessionId: string }>('shell.open', { cols: 80, rows: 24 });
      await core.call('shell.close', { sessionId: r.sessionId });
      shellWorks = true;
    } catch (err) {
      if (process.env.CI === 'true') throw err;
      console.warn(`terminal parts skipped: shell.open fails: ${(err as Error).message}`);
    }
    browser = await launchBrowser();
  });

  afterAll(async () => {
    core?.close();
    await browser?.close();
    await sshd?.stop();
    await server.dispose();
  });

  async function open(width = 1280, height = 800, script?: string): Promise<Page> {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    if (script) await page.addInitScript(script);
    // Any press of a pointer is counted: the walk must do without one.
    await page.addInitScript(`
      window.__pointerPresses = 0;
      for (const t of ['pointerdown', 'mousedown', 'touchstart']) {
        window.addEventListener(t, () => { window.__pointerPresses++; }, true);
      }
    `);
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    return page;
  }

  async function removeAllHosts(): Promise<void> {
    for (const h of await core.call<{ id: string }[]>('hosts.list')) await core.call('hosts.delete', { id: h.id });
  }

  it('does every step of the hosts view, a terminal and the menus without a pointer', async (ctx) => {
    if (!sshd || !shellWorks) ctx.skip();
    await removeAllHosts();
    await core.call('hosts.create', { name: 'loopback', hostname: '127.0.0.1', port: sshd!.port, username: SSH_USER, authKind: 'password', password: SSH_PASSWORD, tags: [] });
    await core.call('hosts.create', { name: 'spare', hostname: 'spare.example', port: 22, username: 'root', authKind: 'agent', tags: [] });
    const page = await open();

    // The profile switcher is the first stop; Down opens its menu on the first item, Up on the last.
    let f = await tabTo(page, (x) => x.name.startsWith('Профиль'));
    expect(f.visibleRing).toBe(true);
    await page.keyboard.press('ArrowDown');
    f = await focused(page);
    expect(f.menu).toBe(true);
    expect(f.name).toContain('Локальный компьютер');
    await page.keyboard.press('ArrowUp');
    expect((await focused(page)).name).toBe('Добавить профиль');
    await page.keyboard.press('Enter');
    f = await focused(page);
    expect([f.dialog, f.name]).toEqual(['Новый профиль', 'Название']);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await focused(page)).name).toMatch(/^Профиль/);
    await page.keyboard.press('ArrowUp');
    expect((await focused(page)).name).toBe('Добавить профиль');
    await page.keyboard.press('Escape');
    await page.locator('.profile-menu').waitFor({ state: 'detached' });
    expect((await focused(page)).name).toMatch(/^Профиль/);

    // "Новая сессия": Down opens it, the arrows go around its items, Escape gives the focus back.
    await tabTo(page, named('Новая сессия'));
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Подключиться к хосту…');
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Терминал этого компьютера');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect((await focused(page)).name).toBe('Файлы этого компьютера');
    await page.keyboard.press('Escape');
    expect((await focused(page)).name).toBe('Новая сессия');

    // The rail: arrows move along it, Enter shows the section.
    f = await tabTo(page, named('Хосты'));
    expect(f.region).toBe('rail');
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Проброс портов');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Проброс портов' }).waitFor();
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    // "Свои устройства" asks the core from the keyboard; with no sync server here its refusal
    // shows under the box.
    const devices = page.locator('.hosts-side button[data-action="devices"]');
    expect(await devices.getAttribute('title')).toBe('Спросить сервер Orvanel, какие ваши устройства сейчас в сети');
    await devices.press('Enter');
    await page.locator('.hosts-side .alert', { hasText: 'Сначала войдите на сервер Orvanel' }).waitFor();

    // A new host: the form keeps the focus inside, whatever Tab does.
    await tabTo(page, named('Новый хост'));
    await page.keyboard.press('Enter');
    f = await focused(page);
    expect([f.dialog, f.name]).toEqual(['Новый хост', 'Название']);
    await page.keyboard.type('kb-web');
    await typeInto(page, 'Адрес', '127.0.0.1');
    await typeInto(page, 'Порт', String(sshd!.port));
    await typeInto(page, 'Пользователь', SSH_USER);
    await typeInto(page, 'Пароль', SSH_PASSWORD);
    let outside = 0;
    const seen = new Set<string>();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press(i < 20 ? 'Tab' : 'Shift+Tab');
      const x = await focused(page);
      if (x.dialog !== 'Новый хост') outside++;
      seen.add(x.name);
    }
    expect(outside).toBe(0);
    // one stop per radio group: "SSH / SFTP" and "FTP" are not both stops
    expect(seen.has('SSH / SFTP') && seen.has('FTP')).toBe(false);
    await tabTo(page, named('Добавить'));
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.locator('.host-card[data-host="kb-web"]').waitFor();
    expect((await focused(page)).name).toBe('Новый хост');

    // The list has one stop, on the saved host; arrows, Home, End and typed names select.
    await tabTo(page, (x) => x.role === 'radio');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => page.locator('.host-tiles').count()).toBeGreaterThan(0);
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => page.locator('.host-list').count()).toBeGreaterThan(0);
    f = await tabTo(page, (x) => x.role === 'option');
    expect(f.host).toBe('kb-web');
    expect(f.visibleRing).toBe(true);
    const selectedNames = () => page.locator('.host-card[aria-selected="true"]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.host));
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).host).toBe('loopback');
    expect(await selectedNames()).toEqual(['loopback']);
    await page.keyboard.press('Shift+ArrowDown');
    expect(await selectedNames()).toEqual(['loopback', 'spare']);
    await page.locator('.hosts-detail .detail-name', { hasText: 'Выделено 2' }).waitFor();
    await page.keyboard.press('Home');
    expect(await selectedNames()).toEqual(['kb-web']);
    await page.keyboard.type('s');
    expect((await focused(page)).host).toBe('spare');
    // a pause ends the typed name; the next letter starts a new one
    await page.waitForTimeout(800);
    await page.keyboard.type('k');
    expect((await focused(page)).host).toBe('kb-web');

    // Its group, chosen with the group picker: Down opens it, a typed name finds "Продакшн".
    f = await tabTo(page, (x) => x.name.startsWith('Группа:'));
    expect(f.region).toBe('detail');
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Без группы');
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Продакшн');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.host-section .section-name').allTextContents()).toEqual(['Без группы', 'Продакшн']);
    await expect.poll(async () => (await focused(page)).name).toMatch(/^Группа:/);
    expect(await unnamedButtons(page)).toEqual([]);
    // The group's other dialogs close with Escape and give the focus back.
    for (const item of ['Новая группа…', 'Значок и цвет…', 'Переименовать…', 'Удалить группу']) {
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('End');
      for (let i = 0; i < 5 && (await focused(page)).name !== item; i++) await page.keyboard.press('ArrowUp');
      expect((await focused(page)).name).toBe(item);
      await page.keyboard.press('Enter');
      const d = await focused(page);
      expect(d.dialog).not.toBeNull();
      if (item === 'Значок и цвет…') {
        // the icons are a grid of radios named in Russian; the arrows choose
        expect(d.role).toBe('radio');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowDown');
        expect((await focused(page)).name).toBe('Молния');
        expect(await page.getByRole('radio', { name: 'Молния' }).getAttribute('aria-checked')).toBe('true');
      }
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      expect((await focused(page)).name).toMatch(/^Группа:/);
    }

    // The menu key opens the host's menu; its items go by the arrows; Escape returns to the host.
    f = await tabTo(page, (x) => x.role === 'option', true);
    expect(f.host).toBe('kb-web');
    await page.keyboard.press('Shift+F10');
    expect((await focused(page)).name).toBe('Терминал');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Изменить');
    await page.keyboard.press('Escape');
    expect((await focused(page)).host).toBe('kb-web');
    // F2 edits; Escape closes the form and the focus is back on the host.
    await page.keyboard.press('F2');
    expect((await focused(page)).dialog).toBe('Изменить «kb-web»');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await focused(page)).host).toBe('kb-web');

    // Enter opens its terminal, which takes the keys.
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: 'kb-web' }).waitFor();
    await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
    await expect.poll(async () => (await focused(page)).region, WAIT).toBe('screen');
    await page.keyboard.type('echo kb-$((2+3))');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^kb-5$/m);
    expect(await unnamedButtons(page)).toEqual([]);
    // F6 leaves the terminal for the side panel and comes back.
    await page.keyboard.press('F6');
    expect((await focused(page)).region).toBe('side');
    await page.keyboard.press('Shift+F6');
    expect((await focused(page)).region).toBe('screen');

    // Back in the hosts section, Delete asks about the host; Escape keeps it, the button deletes it.
    await page.keyboard.press('Control+Shift+KeyH');
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    await tabTo(page, (x) => x.role === 'option');
    await page.keyboard.type('sp');
    expect((await focused(page)).host).toBe('spare');
    await page.keyboard.press('Delete');
    f = await focused(page);
    expect([f.dialog, f.name]).toEqual(['Удалить spare?', 'Отмена']);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await focused(page)).host).toBe('spare');
    await page.keyboard.press('Delete');
    await tabTo(page, named('Удалить'));
    await page.keyboard.press('Enter');
    await expect.poll(() => cardNames(page)).toEqual(['loopback', 'kb-web']);
    // the focus stays in the list, on a host still there
    await expect.poll(async () => (await focused(page)).role).toBe('option');

    // The settings pages go by the arrows.
    await page.keyboard.press('Control+Comma');
    f = await tabTo(page, named('Оформление'));
    expect(f.region).toBe('side');
    await page.keyboard.press('End');
    expect((await focused(page)).name).toBe('О программе');
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowUp');
    expect((await focused(page)).name).toBe('Ассистент');
    await page.keyboard.press('Enter');
    await page.locator('.settings-body .ai-page').waitFor();
    expect(await unnamedButtons(page)).toEqual([]);
    f = await tabTo(page, named('Ассистент'), true);
    await page.keyboard.press('ArrowDown');
    expect((await focused(page)).name).toBe('Свои устройства');
    await page.keyboard.press('Enter');
    // Without an account the devices page asks for one; every control of it has a name.
    await page.locator('.settings-body .devices-page').getByRole('button', { name: 'Войти' }).waitFor();
    expect(await unnamedButtons(page)).toEqual([]);

    expect(await pointerPresses(page)).toBe(0);
    await page.close();
  });

  it('keeps the focus on something after every action, from the keyboard alone', async (ctx) => {
    if (!sshd) ctx.skip();
    await removeAllHosts();
    for (const r of await core.call<{ id: string }[]>('forwards.list')) await core.call('forwards.delete', { id: r.id });
    await core.call('hosts.create', { name: 'alpha', hostname: '127.0.0.1', port: sshd!.port, username: SSH_USER, authKind: 'password', password: SSH_PASSWORD, tags: [] });
    await core.call('hosts.create', { name: 'beta', hostname: '127.0.0.2', port: 2222, username: 'ops', authKind: 'agent', tags: [] });
    const work = mkdtempSync(join(tmpdir(), 'quorl-e2e-kb-'));
    const page = await open();
    let f: Focus;
    const notBody = async (what: string) => {
      await expect.poll(async () => (await focused(page)).tag, { timeout: 5000, message: `focus after ${what}` }).not.toBe('BODY');
    };

    // The section hotkeys leave the focus in the section shown.
    for (const [keys, heading] of [['Control+Shift+KeyP', 'Проброс портов'], ['Control+Shift+KeyN', 'Прокси'], ['Control+Shift+KeyH', 'Хосты']] as const) {
      await page.keyboard.press(keys);
      await page.getByRole('heading', { name: heading }).first().waitFor();
      await notBody(keys);
    }
    // After the last stop of each view, Tab goes around to the first instead of the bare page.
    for (const [keys, heading] of [['Control+Shift+KeyP', 'Проброс портов'], ['Control+Shift+KeyN', 'Прокси'], ['Control+Comma', 'Оформление'], ['Control+Shift+KeyH', 'Хосты']] as const) {
      await page.keyboard.press(keys);
      await page.getByRole('heading', { name: heading }).first().waitFor();
      const seen = new Set<string>();
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
        const x = await focused(page);
        expect(x.tag, `${heading}, stop ${i}`).not.toBe('BODY');
        seen.add(`${x.region}:${x.name}`);
      }
      // it went around: the rail's stops were reached again
      expect([...seen].some((n) => n.startsWith('rail:'))).toBe(true);
    }

    // "Файлы" in the host's detail: the new tab's first pane takes the keys.
    await tabTo(page, (x) => x.role === 'option');
    await page.keyboard.type('al');
    expect((await focused(page)).host).toBe('alpha');
    await tabTo(page, (x) => x.name === 'Файлы' && x.region === 'detail');
    await page.keyboard.press('Enter');
    await page.locator('.stage-view:not([hidden]) .files-tab').waitFor();
    await expect.poll(async () => page.evaluate(() => !!document.activeElement?.closest('.stage-view:not([hidden]) .file-pane[data-pane="left"] .file-list'))).toBe(true);

    // A path typed and Enter: the listing of that folder has the focus.
    const left = page.locator('.stage-view:not([hidden]) .file-pane[data-pane="left"]');
    await tabTo(page, (x) => x.name === 'Изменить путь', true);
    await page.keyboard.press('Enter');
    expect((await focused(page)).name).toBe('Путь');
    await page.keyboard.press('Control+KeyA');
    await page.keyboard.type(work);
    await page.keyboard.press('Enter');
    await left.locator('.crumb.last', { hasText: work.split('/').pop()! }).waitFor(WAIT);
    await notBody('Enter in the path field');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('file-list'))).toBe(true);

    // "Новая папка", a name and Enter: made once, the dialog gone for good, the focus on its row.
    await tabTo(page, (x) => x.name === 'Новая папка', true);
    await page.keyboard.press('Enter');
    expect((await focused(page)).dialog).toBe('Новая папка');
    await page.keyboard.type('made-by-enter');
    await page.keyboard.press('Enter');
    await left.locator('.file-row[data-name="made-by-enter"]').waitFor(WAIT);
    await page.waitForTimeout(400);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(readdirSync(work)).toEqual(['made-by-enter']);
    await expect.poll(() => page.evaluate(() => {
      const a = document.activeElement;
      const row = a?.getAttribute('aria-activedescendant');
      return a?.classList.contains('file-list') && row ? document.getElementById(row)?.dataset.name : null;
    })).toBe('made-by-enter');
    // Shift+F10 opens the menu of the chosen entry, as the menu key does, not the empty space's.
    await page.keyboard.press('Shift+F10');
    f = await focused(page);
    expect([f.menu, f.name]).toEqual([true, 'Открыть']);
    await page.keyboard.press('Escape');

    // A forward rule through the second host, picked by typing its name and Enter.
    await page.keyboard.press('Control+Shift+KeyP');
    await page.getByRole('heading', { name: 'Проброс портов' }).waitFor();
    await notBody('the ports hotkey');
    await typeInto(page, 'Название', 'через beta');
    f = await tabTo(page, named('Через хост'));
    expect(f.name).toBe('Через хост');
    await page.keyboard.press('ArrowDown');
    f = await focused(page);
    expect([f.tag, f.name, f.dialog]).toEqual(['INPUT', 'Поиск', 'Через хост']);
    // the arrows move the mark around the ends
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    const marked = () => page.locator('.search-picker [role="option"][aria-selected="true"]').textContent();
    expect(await marked()).toContain('alpha');
    await page.keyboard.type('bet');
    await page.keyboard.press('Enter');
    await page.locator('.search-picker').waitFor({ state: 'detached' });
    expect((await focused(page)).name).toBe('Через хост');
    expect(await page.locator('.rule-form .picker-btn').first().textContent()).toContain('beta');
    await tabTo(page, named('Служба на сервере'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.type('5432');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByLabel('Целевой порт').inputValue()).toBe('5432');
    await tabTo(page, named('Сохранить'));
    await page.keyboard.press('Enter');
    await page.locator('.rule-card[data-rule="через beta"]').waitFor(WAIT);
    const hostsNow = await core.call<{ id: string; name: string }[]>('hosts.list');
    const rules = await core.call<{ label: string; hostId: string }[]>('forwards.list');
    expect(rules.map((r) => [r.label, hostsNow.find((h) => h.id === r.hostId)?.name])).toEqual([['через beta', 'beta']]);
    await expect.poll(async () => page.evaluate(() => document.activeElement?.classList.contains('rule-card') && (document.activeElement as HTMLElement).dataset.rule)).toBe('через beta');

    // A new rule goes through the host in view: the one chosen in the hosts section.
    await page.keyboard.press('Control+Shift+KeyH');
    await tabTo(page, (x) => x.role === 'option');
    await page.keyboard.type('bet');
    expect((await focused(page)).host).toBe('beta');
    await page.keyboard.press('Control+Shift+KeyP');
    await page.getByRole('heading', { name: 'Проброс портов' }).waitFor();
    await tabTo(page, named('Новое правило'));
    await page.keyboard.press('Enter');
    expect(await page.locator('.rule-form .picker-btn').first().textContent()).toContain('beta');
    await notBody('"Новое правило"');

    // The inline proxy form: "Отмена" gives the focus back to the button that opened it.
    await page.keyboard.press('Control+Shift+KeyN');
    await page.getByRole('heading', { name: 'Прокси' }).first().waitFor();
    await tabTo(page, named('Добавить вручную'));
    await page.keyboard.press('Enter');
    expect((await focused(page)).name).toBe('Адрес');
    await tabTo(page, named('Отмена'));
    await page.keyboard.press('Enter');
    await page.locator('.net-form').waitFor({ state: 'detached' });
    await expect.poll(async () => (await focused(page)).name).toBe('Добавить вручную');

    expect(await pointerPresses(page)).toBe(0);
    await page.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('leaves the focus on a busy button, or on what its action made', async () => {
    await removeAllHosts();
    for (const r of await core.call<{ id: string }[]>('net.list')) await core.call('net.delete', { id: r.id });
    for (const p of await core.call<{ id: string }[]>('proxy.list')) await core.call('proxy.delete', { id: p.id });
    await core.call('hosts.create', { name: 'beta', hostname: '127.0.0.2', port: 2222, username: 'ops', authKind: 'agent', tags: [] });
    const dead = await freePort();
    await core.call('proxy.save', { proxy: { label: 'kb-dead', protocol: 'socks5', host: '127.0.0.1', port: dead, tags: [], forgetSecret: false } });
    await core.call('vless.add', { link: `vless://${randomUUID()}@127.0.0.1:${dead}?type=tcp&security=none#kb-vless` });
    // A slow core: the calls of these actions leave the page a while later, so each button is
    // busy long enough for the focus to be lost if it were.
    const page = await open(1280, 800, `
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (frame) {
        if (typeof frame === 'string' && /"method":"(proxy\\.checkAll|tunnel\\.start|tunnel\\.stop|net\\.save)"/.test(frame)) {
          setTimeout(() => send.call(this, frame), 700);
          return;
        }
        return send.call(this, frame);
      };
    `);
    /** Waits for the action of the focused control to end, then says what has the focus. */
    const afterAction = async () => {
      await expect.poll(() => page.evaluate(() => document.querySelector('[aria-disabled="true"]:not(.group-pick)') === null), WAIT).toBe(true);
      await page.waitForTimeout(300);
      return focused(page);
    };
    const sideItem = async (name: string) => {
      await tabTo(page, (x) => x.name === name && x.region === 'side', true);
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name }).first().waitFor();
    };

    // "Проверить все" keeps the focus while the proxies are checked and after; a second Enter
    // checks again rather than typing into the ProxyLine token above it.
    await page.keyboard.press('Control+Shift+KeyN');
    await page.getByRole('heading', { name: 'Прокси' }).first().waitFor();
    await tabTo(page, named('Проверить все'));
    await page.keyboard.press('Enter');
    expect(await page.getByRole('button', { name: 'Проверить все' }).getAttribute('aria-disabled')).toBe('true');
    expect((await focused(page)).name).toBe('Проверить все');
    expect((await afterAction()).name).toBe('Проверить все');

    // The VLESS switch: on and off again, the focus stays on it.
    await sideItem('VLESS');
    await tabTo(page, named('Туннель через kb-vless'));
    for (let i = 0; i < 2; i++) {
      await page.keyboard.press('Space');
      const f = await afterAction();
      expect([f.role, f.name]).toEqual(['switch', 'Туннель через kb-vless']);
    }

    // "Добавить" on "Выход": the picker empties and the button with it; the new exit's switch
    // takes the keys, not the side item "Прокси".
    await sideItem('Выход');
    await tabTo(page, named('Через какую машину выходить'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.type('beta');
    await page.keyboard.press('Enter');
    await tabTo(page, named('Добавить'));
    await page.keyboard.press('Enter');
    await page.locator('.net-row[data-rule="beta"]').waitFor(WAIT);
    await expect.poll(async () => (await focused(page)).name, WAIT).toBe('Выход через beta');

    // The assistant's "Открыть настройки": its settings page takes the keys, not the profile switcher.
    await page.keyboard.press('Control+KeyL');
    await page.locator('.stage-view:not([hidden]) .term-tab').waitFor(WAIT);
    // F6 leaves the terminal (which takes Tab) for its side panel, whose tabs are one stop;
    // the arrows choose "Ассистент"
    await expect.poll(async () => (await focused(page)).region, WAIT).toBe('screen');
    await page.keyboard.press('F6');
    if ((await focused(page)).role !== 'tab') await tabTo(page, (x) => x.role === 'tab' && x.region === 'side', true);
    for (let i = 0; i < 4 && (await focused(page)).name !== 'Ассистент'; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Открыть настройки' }).waitFor(WAIT);
    await tabTo(page, named('Открыть настройки'));
    await page.keyboard.press('Enter');
    await page.locator('.settings-body[data-page="assistant"]').waitFor(WAIT);
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('.settings-body[data-page="assistant"]')), WAIT).toBe(true);

    expect(await pointerPresses(page)).toBe(0);
    await page.close();
    await core.call('tunnel.stop').catch(() => undefined);
  });

  it('shows the failure of "Добавить" by the buttons when the core has stopped', async () => {
    const page = await open(1280, 620);
    await page.getByRole('button', { name: 'Новый хост' }).first().press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Новый хост' });
    await dialog.getByLabel('Название', { exact: true }).fill('lost-one');
    await dialog.getByLabel('Адрес', { exact: true }).fill('10.0.0.9');
    // the key sign-in makes the form longer than the window: its end is scrolled out of sight
    await dialog.getByRole('radio', { name: 'Файл ключа' }).press('Enter');
    await dialog.getByLabel('Путь к приватному ключу').fill('~/.ssh/id_ed25519');
    await dialog.getByRole('radio', { name: 'Авто' }).press('Enter');
    await server.stop();
    await page.locator('.chip:not([data-status="open"])').waitFor(WAIT);
    await dialog.getByRole('button', { name: 'Добавить' }).press('Enter');
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toMatch(/ядр/);
    const a = await alert.boundingBox();
    const foot = await dialog.locator('.dialog-foot').boundingBox();
    const viewport = page.viewportSize()!;
    expect(a && foot).toBeTruthy();
    // wholly in the window, right above the buttons, and not hidden by the scrolled form
    expect(a!.y).toBeGreaterThanOrEqual(0);
    expect(a!.y + a!.height).toBeLessThanOrEqual(viewport.height);
    const gap = foot!.y - (a!.y + a!.height);
    expect(gap).toBeGreaterThanOrEqual(-1);
    expect(gap).toBeLessThan(16);
    expect(await alert.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!at && el.contains(at);
    })).toBe(true);
    await page.screenshot({ path: artifactPath('host-form-error-1280.png') });
    await server.start();
    core.close();
    core = await CoreClient.open(server.port, TOKEN);
    await page.locator('.chip[data-status="open"]').waitFor(WAIT);
    await page.close();
  });

  it('leaves the arrows to the kind cards of "Новый профиль": the fields are reached with Tab', async () => {
    const page = await open();
    await tabTo(page, (x) => x.name.startsWith('Профиль'));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Новый профиль' });
    await dialog.waitFor();
    expect((await focused(page)).name).toBe('Название');
    // The chosen card, as a person hears it: its title.
    const card = () => page.evaluate(() => {
      const a = document.activeElement;
      return a?.getAttribute('role') === 'radio' ? `${a.querySelector('.row-title')?.textContent}:${a.getAttribute('aria-checked')}` : `${a?.tagName}:${a?.getAttribute('aria-label') ?? ''}`;
    });
    await page.keyboard.press('Shift+Tab');
    expect(await card()).toBe('Этот компьютер:true');
    // Each arrow chooses the next card and the focus stays on the cards: the field that the
    // cloud card shows does not take it, nor does the first card's name field on the way back.
    const walk: [string, string][] = [
      ['ArrowDown', 'Timeweb Cloud:true'], ['ArrowDown', 'Свой backend:true'], ['ArrowUp', 'Timeweb Cloud:true'],
      ['ArrowUp', 'Этот компьютер:true'], ['ArrowRight', 'Timeweb Cloud:true'],
    ];
    for (const [key, chosen] of walk) {
      await page.keyboard.press(key);
      await expect.poll(card, { message: `after ${key}` }).toBe(chosen);
    }
    // Tab leads on to the card's fields, and typing fills the token.
    const f = await tabTo(page, (x) => x.tag === 'INPUT' && x.name === 'API-токен');
    expect(f.dialog).toBe('Новый профиль');
    await page.keyboard.type('tok-123');
    expect(await dialog.getByLabel('API-токен', { exact: true }).inputValue()).toBe('tok-123');
    // the arrows in the field move its caret and leave the cards alone
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    expect(await card()).toBe('INPUT:API-токен');
    expect(await dialog.getByRole('radio', { checked: true }).locator('.row-title').textContent()).toBe('Timeweb Cloud');
    expect(await pointerPresses(page)).toBe(0);
    // A click on a card means the person is about to fill it in: its field takes the focus.
    await dialog.getByRole('radio', { name: /Этот компьютер/ }).click();
    await expect.poll(() => card()).toBe('INPUT:');
    expect((await focused(page)).name).toBe('Название');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  it('starts the keys in the hosts list and the settings page, and a section\'s hotkey takes them there from the tabs bar', async () => {
    await removeAllHosts();
    const page = await open();
    // No host yet: the start is the empty list's "Новый хост", not the view toggle above it.
    await expect.poll(async () => (await focused(page)).name).toBe('Новый хост');
    expect((await focused(page)).region).toBe('main');
    await core.call('hosts.create', { name: 'kb-start', hostname: '10.0.0.7', port: 22, username: 'root', authKind: 'agent', tags: [] });
    await page.reload();
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    await expect.poll(async () => (await focused(page)).host).toBe('kb-start');

    // From the profile switcher, which stays on the screen in every section.
    await tabTo(page, (x) => x.name.startsWith('Профиль'), true);
    await page.keyboard.press('Control+Comma');
    await page.getByRole('heading', { name: 'Оформление' }).waitFor();
    await expect.poll(async () => (await focused(page)).name).toContain('Дневная смена');
    // one stop per family of themes: Tab goes to the next family, the arrows over the cards
    await page.keyboard.press('Tab');
    expect((await focused(page)).name).toContain('Сумерки');
    await page.keyboard.press('ArrowRight');
    expect((await focused(page)).name).toContain('Графит');
    await page.keyboard.press('Control+Shift+KeyH');
    await page.getByRole('heading', { name: 'Хосты' }).waitFor();
    await expect.poll(async () => (await focused(page)).host).toBe('kb-start');
    expect(await pointerPresses(page)).toBe(0);
    await page.close();
  });

  it('records a command that starts a full-screen program in the history', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await open();
    await page.keyboard.press('Control+KeyL');
    await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
    await expect.poll(async () => (await focused(page)).region, WAIT).toBe('screen');
    await page.keyboard.type('vim file');
    await page.keyboard.press('Enter');
    // vim's own screen, with its empty lines
    await waitScreen(page, /^~\s*$/m);
    await page.keyboard.type(':q!');
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: 'История' }).press('Enter');
    const panel = page.locator('.stage-view:not([hidden]) .term-side');
    await expect.poll(() => panel.locator('.term-side-command').allTextContents(), WAIT).toContain('vim file');
    await page.close();
  });

  it('gives the first terminal the row height of a later one, even before the mono font has loaded', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await browser.context.newPage();
    // The mono font arrives late, as on a first start with a cold disk.
    await page.route(/ibm-plex-mono.*\.woff2?$/, async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    await page.keyboard.press('Control+KeyL');
    await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
    const rowHeight = () => page.evaluate(() => {
      const row = document.querySelector<HTMLElement>('.stage-view:not([hidden]) .xterm-rows > div');
      return row ? row.getBoundingClientRect().height : 0;
    });
    const early = await rowHeight();
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1800)));
    await page.evaluate(() => document.fonts.ready);
    const sizeOf = async (marker: string) => {
      await page.keyboard.type(`echo ${marker}-$(stty size | tr ' ' x)`);
      await page.keyboard.press('Enter');
      let m: RegExpExecArray | null = null;
      await expect.poll(async () => (m = new RegExp(`^${marker}-(\\d+)x(\\d+)`, 'm').exec(await screen(page))) !== null, WAIT).toBe(true);
      return (m as unknown as RegExpExecArray)[1];
    };
    await expect.poll(rowHeight, WAIT).not.toBe(0);
    const first = { height: await rowHeight(), rows: await sizeOf('first') };
    await page.keyboard.press('Control+KeyL');
    await expect.poll(() => page.locator('.tabs > [role="tab"]').count()).toBe(2);
    await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
    await expect.poll(async () => (await focused(page)).region, WAIT).toBe('screen');
    const later = { height: await rowHeight(), rows: await sizeOf('later') };
    expect(first).toEqual(later);
    console.info(`row height before the font: ${early}px; after: ${first.height}px`);
    await page.close();
  });

  it('lays the views out without slips at 900 and 1280 px', { timeout: 120_000 }, async () => {
    await removeAllHosts();
    for (let i = 1; i <= 14; i++) {
      await core.call('hosts.create', {
        name: `node-${String(i).padStart(2, '0')}`, hostname: `10.0.1.${i}`, port: 22, username: 'deploy', authKind: i % 3 === 0 ? 'key' : 'agent',
        keyPath: i % 3 === 0 ? '~/.ssh/id_node' : undefined, group: i <= 6 ? 'Продакшн' : i <= 10 ? 'Стейджинг' : undefined, tags: i % 2 ? ['eu'] : [],
      });
    }
    if (sshd) await core.call('hosts.create', { name: 'wrong-pass', hostname: '127.0.0.1', port: sshd.port, username: SSH_USER, authKind: 'password', password: 'not-it', tags: [] });
    for (const width of [900, 1280]) {
      const page = await open(width, 760);
      page.setDefaultTimeout(10_000);
      await page.locator('.host-card').first().waitFor();

      // several hosts chosen: the buttons of the detail column stay inside it
      await page.locator('.host-card').first().focus();
      for (let i = 0; i < 11; i++) await page.keyboard.press('Shift+ArrowDown');
      const del = page.locator('.hosts-detail').getByRole('button', { name: /^Удалить \(\d+\)$/ });
      await del.waitFor();
      const buttonsInside = async () => {
        const column = await box(page, '.hosts-detail');
        for (const b of await page.locator('.hosts-detail .detail-actions .btn').all()) {
          const r = (await b.boundingBox())!;
          expect(r.x).toBeGreaterThanOrEqual(column.x);
          expect(r.x + r.width).toBeLessThanOrEqual(column.x + column.width);
          expect(await b.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
        }
      };
      await buttonsInside();
      // the list keeps a usable width, and the profile's title shows whole in the side card
      expect((await box(page, '.host-sections')).width).toBeGreaterThan(width < 1000 ? 400 : 520);
      if (width >= 1000) {
        const title = page.locator('.store-card .store-title');
        expect(await title.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight)).toBe(true);
      }
      // the heading and the search stay while the list scrolls
      const head = await box(page, '.hosts-center h2');
      await page.locator('.hosts-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await expect.poll(() => page.locator('.hosts-scroll').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
      expect((await box(page, '.hosts-center h2')).y).toBe(head.y);
      expect(await page.getByPlaceholder('Поиск по имени, адресу, метке').isVisible()).toBe(true);
      await page.evaluate(() => document.fonts.ready);
      await page.locator('.frame').screenshot({ path: artifactPath(`keyboard-hosts-${width}.png`) });

      // the icon-and-colour dialog: every icon button has a Russian name
      await page.locator('.host-card[data-host="node-01"]').click();
      await page.locator('.hosts-detail .group-pick').press('ArrowDown');
      await page.getByRole('menuitem', { name: 'Значок и цвет…' }).press('Enter');
      const look = page.getByRole('dialog', { name: 'Значок и цвет' });
      const names = await look.getByRole('radio').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label') ?? ''));
      expect(names).toHaveLength(26);
      for (const n of names) expect(n).toMatch(/^[А-ЯЁ][а-яё ]+$/);
      await look.screenshot({ path: artifactPath(`keyboard-look-dialog-${width}.png`) });
      await page.keyboard.press('Escape');
      // one host chosen: its four buttons fit too
      await page.locator('.hosts-detail .detail-name', { hasText: 'node-01' }).waitFor();
      await buttonsInside();
      await page.locator('.frame').screenshot({ path: artifactPath(`keyboard-host-detail-${width}.png`) });

      // the settings head stays while the page scrolls
      await page.keyboard.press('Control+Comma');
      const settingsHead = await box(page, '.settings-head h2');
      await page.locator('.settings-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await expect.poll(() => page.locator('.settings-body').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
      expect((await box(page, '.settings-head h2')).y).toBe(settingsHead.y);
      await page.locator('.frame').screenshot({ path: artifactPath(`keyboard-settings-${width}.png`) });

      // a files tab of a host: its two panes, not an empty tab
      await page.keyboard.press('Control+Shift+KeyH');
      await page.locator('.host-card[data-host="node-02"]').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Файлы' }).press('Enter');
      await page.locator('.stage-view:not([hidden]) .files-tab .file-pane[data-pane="right"]').waitFor();
      await page.locator('.frame').screenshot({ path: artifactPath(`keyboard-files-tab-${width}.png`) });

      // the sign-in prompt: the show-password button sits inside the field, as in the host form
      if (sshd && shellWorks) {
        await page.keyboard.press('Control+Shift+KeyH');
        await page.locator('.host-card[data-host="wrong-pass"]').focus();
        await page.keyboard.press('Enter');
        const prompt = page.getByRole('dialog', { name: 'Вход в «wrong-pass»' });
        await prompt.waitFor(WAIT);
        const field = (await prompt.locator('input[type="password"]').boundingBox())!;
        const eye = (await prompt.getByRole('button', { name: 'Показать пароль' }).boundingBox())!;
        expect(eye.x).toBeGreaterThanOrEqual(field.x);
        expect(eye.x + eye.width).toBeLessThanOrEqual(field.x + field.width);
        expect(eye.y).toBeGreaterThanOrEqual(field.y);
        expect(eye.y + eye.height).toBeLessThanOrEqual(field.y + field.height);
        await page.screenshot({ path: artifactPath(`keyboard-signin-${width}.png`) });
        await page.keyboard.press('Escape');
        await prompt.waitFor({ state: 'detached' });
      } else {
        console.warn('no loopback sshd: the sign-in prompt is left out');
      }
      await page.close();
    }
  });
});
