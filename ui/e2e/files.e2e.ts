import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';
import { CoreClient, LoopbackSshd, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const TOKEN = 'e2e-files-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };

// A 2×2 red PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');
// An SVG whose script would run if it were put into the page as markup.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>window.__svgRan = true</script><rect width="10" height="10" fill="blue"/></svg>';

/** The bridge of the desktop window with the system's file drops: the test fires them. */
const DROP_BRIDGE = `
  window.__dropListeners = [];
  window.__QUORL_DESKTOP__.onFileDrop = (l) => { window.__dropListeners.push(l); return () => { window.__dropListeners = window.__dropListeners.filter((x) => x !== l); }; };
  window.__fireDrop = (ev) => { for (const l of window.__dropListeners) l(ev); };
`;

const pane = (page: Page, side: 'left' | 'right') => page.locator(`.stage-view:not([hidden]) .file-pane[data-pane="${side}"]`);
const row = (p: Locator, name: string) => p.locator(`.file-row[data-name="${name}"]`);

async function goTo(p: Locator, path: string): Promise<void> {
  await p.getByRole('button', { name: 'Изменить путь' }).click();
  const input = p.getByRole('textbox', { name: 'Путь' });
  await input.fill(path);
  await input.press('Enter');
  await p.locator('.crumb.last').filter({ hasText: path.split('/').filter(Boolean).pop() ?? '/' }).waitFor(WAIT);
}

async function menu(page: Page, target: Locator, item: string): Promise<void> {
  await target.click({ button: 'right' });
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

describe.skipIf(!requireServer() || !sshdAvailable())('files tab', () => {
  const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
  const sshd = new LoopbackSshd();
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let core: CoreClient;
  let sid = '';
  // A folder of its own under the test user's home, and one in the core's local home.
  const remoteDir = `/home/${SSH_USER}/e2e-files-${randomUUID().slice(0, 8)}`;
  let localDir = '';

  beforeAll(async () => {
    await server.start();
    await sshd.start();
    core = await CoreClient.open(server.port, TOKEN);
    const host = { hostname: '127.0.0.1', port: sshd.port, username: SSH_USER, protocol: 'sftp', authKind: 'password', tags: [] };
    await core.call('hosts.create', { ...host, name: 'loopback', password: SSH_PASSWORD });
    await core.call('hosts.create', { ...host, name: 'wrong-pass', password: 'not-the-password' });
    const hostId = (await core.call<{ id: string; name: string }[]>('hosts.list')).find((h) => h.name === 'loopback')!.id;
    sid = (await core.call<{ sessionId: string }>('sftp.open', { hostId })).sessionId;
    await core.call('sftp.mkdir', { sessionId: sid, path: remoteDir });
    await core.call('sftp.mkdir', { sessionId: sid, path: `${remoteDir}/sub` });
    await core.call('sftp.writeFile', { sessionId: sid, path: `${remoteDir}/notes.txt`, text: 'первая строка\n' });
    await core.call('sftp.writeFile', { sessionId: sid, path: `${remoteDir}/sub/inner.txt`, text: 'inner\n' });
    await core.call('sftp.writeFile', { sessionId: sid, path: `${remoteDir}/app.json`, text: '{\n"a": {\n"b": 1\n}\n}\n' });

    localDir = join(server.dataDir, 'work');
    mkdirSync(join(localDir, 'album', 'deep'), { recursive: true });
    writeFileSync(join(localDir, 'pic.png'), PNG);
    writeFileSync(join(localDir, 'logo.svg'), SVG);
    writeFileSync(join(localDir, 'album', 'one.txt'), 'one\n');
    writeFileSync(join(localDir, 'album', 'deep', 'two.txt'), 'two\n');
    writeFileSync(join(localDir, 'big.bin'), Buffer.alloc(64 * 1024 * 1024, 1));
    browser = await launchBrowser();
  });

  afterAll(async () => {
    if (sid) await core.call('sftp.remove', { sessionId: sid, path: remoteDir, recursive: true }).catch(() => {});
    core?.close();
    await browser?.close();
    await sshd.stop();
    await server.dispose();
  });

  async function open(theme = 'day', hostName = 'loopback'): Promise<Page> {
    const page = await browser.context.newPage();
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    await page.addInitScript(DROP_BRIDGE);
    await page.addInitScript(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    await page.locator(`.host-card[data-host="${hostName}"] button[aria-label="Файлы"]`).click();
    if (hostName === 'loopback') await page.locator('.stage-view:not([hidden]) .file-pane[data-pane="right"][data-ready="true"]').waitFor(WAIT);
    return page;
  }

  it('browses both sides, edits a remote file, views images, makes, renames and deletes', async () => {
    const page = await open();
    const left = pane(page, 'left');
    const right = pane(page, 'right');
    await goTo(left, localDir);
    await row(left, 'pic.png').waitFor(WAIT);
    await goTo(right, remoteDir);
    await row(right, 'notes.txt').waitFor(WAIT);
    // Folders first, then names in order.
    expect(await right.locator('.file-row[data-name]').evaluateAll((els) => els.map((e) => e.getAttribute('data-name')))).toEqual(['sub', 'app.json', 'notes.txt']);

    // Into a folder with a double click and back up with Backspace.
    await row(right, 'sub').dblclick();
    await row(right, 'inner.txt').waitFor(WAIT);
    await right.locator('.file-list').press('Backspace');
    await row(right, 'notes.txt').waitFor(WAIT);

    // The editor: read, change, "unsaved" note, save; the file on the host has the new text.
    await menu(page, row(right, 'notes.txt'), 'Открыть в редакторе');
    const editor = page.getByRole('dialog', { name: 'notes.txt' });
    await editor.locator('.cm-content').waitFor(WAIT);
    await editor.locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('вторая строка');
    await editor.getByText('Есть несохранённые изменения').waitFor();
    await editor.screenshot({ path: artifactPath('files-editor-day.png') });
    await editor.getByRole('button', { name: 'Сохранить' }).click();
    await editor.waitFor({ state: 'detached' });
    expect((await core.call<{ text: string }>('sftp.readFile', { sessionId: sid, path: `${remoteDir}/notes.txt` })).text).toBe('первая строка\nвторая строка');

    // A JSON file gets its grammar (the string and the number are coloured), and re-indenting
    // follows it with two spaces.
    await menu(page, row(right, 'app.json'), 'Открыть в редакторе');
    const json = page.getByRole('dialog', { name: 'app.json' });
    await expect.poll(() => json.locator('.cm-content span').count(), WAIT).toBeGreaterThan(1);
    await json.getByRole('button', { name: 'Отформатировать' }).click();
    expect(await json.locator('.cm-line').allTextContents()).toEqual(['{', '  "a": {', '    "b": 1', '  }', '}', '']);
    await json.getByText('Есть несохранённые изменения').waitFor();
    await json.getByRole('button', { name: 'Закрыть' }).click();

    // Images only ever as <img> of a data URL; the SVG's script never runs.
    await menu(page, row(left, 'pic.png'), 'Просмотреть');
    const viewer = page.getByRole('dialog', { name: 'pic.png' });
    await expect.poll(() => viewer.locator('img').getAttribute('src'), WAIT).toMatch(/^data:image\/png;base64,/);
    await viewer.getByRole('button', { name: 'Закрыть' }).click();
    await menu(page, row(left, 'logo.svg'), 'Просмотреть');
    const svg = page.getByRole('dialog', { name: 'logo.svg' });
    await expect.poll(() => svg.locator('img').getAttribute('src'), WAIT).toMatch(/^data:image\/svg\+xml/);
    expect(await svg.locator('svg').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __svgRan?: boolean }).__svgRan ?? false)).toBe(false);
    await svg.getByRole('button', { name: 'Закрыть' }).click();

    // New folder, rename with F2, delete with Delete.
    await right.getByRole('button', { name: 'Новая папка' }).click();
    await page.getByRole('dialog', { name: 'Новая папка' }).getByRole('textbox').fill('made-here');
    await page.getByRole('dialog', { name: 'Новая папка' }).getByRole('button', { name: 'Создать' }).click();
    await row(right, 'made-here').click();
    await right.locator('.file-list').press('F2');
    await page.getByRole('dialog', { name: 'Переименовать' }).getByRole('textbox').fill('renamed');
    await page.getByRole('dialog', { name: 'Переименовать' }).getByRole('button', { name: 'Сохранить' }).click();
    await row(right, 'renamed').click();
    await right.locator('.file-list').press('Delete');
    const ask = page.getByRole('dialog', { name: 'Удалить renamed?' });
    await ask.getByText('Папка будет удалена вместе со всем содержимым.').waitFor();
    await ask.getByRole('button', { name: 'Удалить' }).click();
    await row(right, 'renamed').waitFor({ state: 'detached', ...WAIT });

    // Permissions by number.
    await menu(page, row(right, 'notes.txt'), 'Права доступа…');
    const perms = page.getByRole('dialog', { name: 'Права: notes.txt' });
    await perms.getByRole('textbox').fill('6008');
    expect(await perms.getByRole('textbox').inputValue()).toBe('600');
    await perms.getByText('rw-------').waitFor();
    await perms.getByRole('button', { name: 'Применить' }).click();
    await perms.waitFor({ state: 'detached' });
    const listing = await core.call<{ entries: { name: string; mode?: number }[] }>('sftp.list', { sessionId: sid, path: remoteDir });
    expect(listing.entries.find((e) => e.name === 'notes.txt')?.mode).toBe(0o600);

    // The journal kept the panes' steps.
    await page.getByRole('radio', { name: /^Журнал/ }).click();
    await page.locator('.journal-row').filter({ hasText: 'Подключился, открываю' }).first().waitFor();
    await page.locator('.journal-row').filter({ hasText: 'Свои файлы, сеть не нужна' }).first().waitFor();
    await page.close();
  });

  it('copies folders both ways with a conflict, cancels a large copy, takes files dropped from the system', async () => {
    const page = await open();
    const left = pane(page, 'left');
    const right = pane(page, 'right');
    await goTo(left, localDir);
    await goTo(right, remoteDir);

    // Local → host by the menu.
    await menu(page, row(left, 'album'), 'Передать в «loopback»');
    await page.locator('.queue-row[data-transfer="album"][data-state="done"]').waitFor(WAIT);
    await row(right, 'album').waitFor(WAIT);
    expect((await core.call<{ text: string }>('sftp.readFile', { sessionId: sid, path: `${remoteDir}/album/deep/two.txt` })).text).toBe('two\n');

    // Again by dragging: it clashes; the question, then overwrite.
    await core.call('sftp.writeFile', { sessionId: sid, path: `${remoteDir}/album/one.txt`, text: 'changed on the host\n' });
    const from = (await row(left, 'album').boundingBox())!;
    const to = (await right.locator('.file-list').boundingBox())!;
    await page.mouse.move(from.x + 30, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + 30, { steps: 4 });
    await page.mouse.move(to.x + 100, to.y + to.height - 30, { steps: 8 });
    await page.locator('.drag-label').filter({ hasText: 'album' }).waitFor();
    await page.mouse.up();
    const clash = page.getByRole('dialog', { name: '«album» уже на месте' });
    await clash.getByText('Перезаписать его или пропустить?').waitFor(WAIT);
    await clash.screenshot({ path: artifactPath('files-conflict-day.png') });
    await clash.getByRole('button', { name: 'Перезаписать' }).click();
    await expect.poll(async () => (await core.call<{ text: string }>('sftp.readFile', { sessionId: sid, path: `${remoteDir}/album/one.txt` })).text, WAIT).toBe('one\n');

    // Host → local: a folder of the host into the local folder.
    await menu(page, row(right, 'sub'), 'Передать в «Этот компьютер»');
    await expect.poll(() => existsSync(join(localDir, 'sub', 'inner.txt')), WAIT).toBe(true);
    expect(readFileSync(join(localDir, 'sub', 'inner.txt'), 'utf8')).toBe('inner\n');
    await row(left, 'sub').waitFor(WAIT);

    // A file above the editor's limit is not offered to it, and the menu says why.
    await row(left, 'big.bin').click({ button: 'right' });
    const edit = page.getByRole('menuitem', { name: 'Открыть в редакторе' });
    expect(await edit.isDisabled()).toBe(true);
    expect(await edit.getAttribute('title')).toBe('Файл больше 4 МБ — редактор столько не откроет');
    await page.keyboard.press('Escape');

    // A large copy cancelled: its row goes at once, before the core confirms.
    await menu(page, row(left, 'big.bin'), 'Передать в «loopback»');
    const big = page.locator('.queue-row[data-transfer="big.bin"][data-state="running"]');
    await big.waitFor(WAIT);
    await big.getByRole('button', { name: 'Отменить' }).click();
    await big.waitFor({ state: 'detached' });

    // Files dropped from the system onto the host pane.
    const drop = join(server.dataDir, 'dropped.txt');
    writeFileSync(drop, 'from the desktop\n');
    const box = (await right.locator('.file-list').boundingBox())!;
    const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
    const at = { x: Math.round((box.x + 50) * ratio), y: Math.round((box.y + 50) * ratio) };
    await page.evaluate(([paths, position]) => (window as unknown as { __fireDrop: (e: unknown) => void }).__fireDrop({ type: 'over', paths, position }), [[drop], at] as const);
    await right.locator('.drop-zone').getByText('Положить сюда: 1').waitFor();
    await page.evaluate(([paths, position]) => (window as unknown as { __fireDrop: (e: unknown) => void }).__fireDrop({ type: 'drop', paths, position }), [[drop], at] as const);
    await row(right, 'dropped.txt').waitFor(WAIT);
    expect((await core.call<{ text: string }>('sftp.readFile', { sessionId: sid, path: `${remoteDir}/dropped.txt` })).text).toBe('from the desktop\n');

    // The history remembers the pairs; repeating one counts one more use and puts it on top.
    await page.getByRole('radio', { name: /^История/ }).click();
    const album = page.locator('.queue-row[data-history="album"]');
    await album.waitFor();
    const before = (await core.call<{ names: string[]; hits: number }[]>('transfers.list', {})).find((t) => t.names.join() === 'album')!.hits;
    await album.getByRole('button', { name: 'Повторить' }).click();
    await page.locator('.queue-row[data-transfer="album"][data-state="done"]').first().waitFor(WAIT);
    await expect.poll(async () => (await core.call<{ names: string[]; hits: number }[]>('transfers.list', {}))[0], WAIT).toMatchObject({ names: ['album'], hits: before + 1 });
    await page.getByRole('radio', { name: /^История/ }).click();
    expect(await page.locator('.queue-row[data-history]').first().getAttribute('data-history')).toBe('album');
    await page.close();
  });

  it('asks for a login when the host refuses it, and does not dial again by itself', async () => {
    const page = await open('day', 'wrong-pass');
    const prompt = page.getByRole('dialog', { name: 'Вход в «wrong-pass»' });
    await prompt.waitFor(WAIT);
    await prompt.getByRole('button', { name: 'Отмена' }).click();
    const right = pane(page, 'right');
    await right.getByRole('alert').waitFor();
    // Back to the tab after another view: a refused pane waits for the person.
    await page.locator('.rail-item[aria-label="Хосты"]').click();
    await page.locator('.tab').filter({ hasText: 'wrong-pass' }).first().click();
    await page.waitForTimeout(500);
    expect(await prompt.count()).toBe(0);
    await right.getByRole('button', { name: 'Переподключить' }).click();
    await prompt.waitFor(WAIT);
    await prompt.getByLabel('Пароль', { exact: true }).fill(SSH_PASSWORD);
    await prompt.getByRole('button', { name: 'Войти' }).click();
    await page.locator('.stage-view:not([hidden]) .file-pane[data-pane="right"][data-ready="true"]').waitFor(WAIT);

    // The home menu: this folder becomes the host's own home, and the button then clears it.
    await goTo(right, remoteDir);
    await right.getByRole('button', { name: 'Домашний каталог' }).click();
    await page.getByRole('menuitem', { name: 'Для этого хоста' }).click();
    const hostId = (await core.call<{ id: string; name: string }[]>('hosts.list')).find((h) => h.name === 'wrong-pass')!.id;
    await expect.poll(async () => (await core.call<{ own: string | null }>('home.get', { hostId })).own, WAIT).toBe(remoteDir);
    await expect.poll(() => right.getByRole('button', { name: 'Домашний каталог' }).getAttribute('title'), WAIT).toBe('Домашняя папка — нажмите, чтобы снять');
    await right.getByRole('button', { name: 'Домашний каталог' }).click();
    await expect.poll(async () => (await core.call<{ own: string | null }>('home.get', { hostId })).own, WAIT).toBe(null);
    await page.close();
  });

  it('two panes on one folder stay in step; a folder that cannot be read is left by "Наверх" or "Домой"', async () => {
    const page = await open();
    const left = pane(page, 'left');
    const right = pane(page, 'right');
    // Both panes on the same folder of the host.
    await left.getByRole('button', { name: 'Источник панели' }).click();
    await page.getByRole('menuitem', { name: /loopback/ }).click();
    await page.locator('.stage-view:not([hidden]) .file-pane[data-pane="left"][data-ready="true"]').waitFor(WAIT);
    await goTo(left, remoteDir);
    await goTo(right, remoteDir);
    await row(right, 'notes.txt').waitFor(WAIT);

    // Made, renamed and deleted in one pane: the other shows it without a refresh.
    await menu(page, left.locator('.file-list'), 'Новая папка');
    const prompt = page.getByRole('dialog', { name: 'Новая папка' });
    await prompt.getByLabel('Имя').fill('made-left');
    await prompt.getByLabel('Имя').press('Enter');
    await row(right, 'made-left').waitFor(WAIT);
    await menu(page, row(right, 'made-left'), 'Переименовать');
    const rename = page.getByRole('dialog', { name: 'Переименовать' });
    await rename.getByLabel('Новое имя').fill('renamed-right');
    await rename.getByLabel('Новое имя').press('Enter');
    await row(left, 'renamed-right').waitFor(WAIT);
    await menu(page, row(left, 'renamed-right'), 'Удалить');
    await page.getByRole('dialog').getByRole('button', { name: 'Удалить' }).click();
    await row(right, 'renamed-right').waitFor({ state: 'detached', ...WAIT });

    // A folder the user may not read: the way up and home beside the error, by keys alone.
    await core.call('sftp.mkdir', { sessionId: sid, path: `${remoteDir}/closed` });
    await core.call('sftp.chmod', { sessionId: sid, path: `${remoteDir}/closed`, mode: 0 });
    await right.getByRole('button', { name: 'Обновить' }).click();
    await row(right, 'closed').dblclick();
    await right.getByRole('alert').waitFor(WAIT);
    await right.getByRole('button', { name: 'Переподключить' }).waitFor();
    await page.locator('.frame').screenshot({ path: artifactPath('files-closed-folder-day.png') });
    await right.getByRole('button', { name: 'Наверх', exact: true }).last().focus();
    await page.keyboard.press('Enter');
    await row(right, 'closed').waitFor(WAIT);
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('file-list') ?? false)).toBe(true);
    const hostId = (await core.call<{ id: string; name: string }[]>('hosts.list')).find((h) => h.name === 'loopback')!.id;
    await core.call('home.set', { hostId, path: `/home/${SSH_USER}`, global: false });
    await row(right, 'closed').dblclick();
    await right.getByRole('button', { name: 'Домой' }).click();
    await expect.poll(() => right.locator('.crumb.last').textContent(), WAIT).toBe(SSH_USER);
    // The path changes as the listing starts; the refused folder's error goes when it lands.
    await expect.poll(() => right.getByRole('alert').count(), WAIT).toBe(0);
    await core.call('home.set', { hostId, path: null, global: false });
    await core.call('sftp.chmod', { sessionId: sid, path: `${remoteDir}/closed`, mode: 0o755 });
    await page.close();
  });

  it('keeps a listing of 10,000 entries light: only the rows on screen exist', async () => {
    const many = join(server.dataDir, 'many');
    mkdirSync(many, { recursive: true });
    for (let i = 0; i < 10_000; i++) writeFileSync(join(many, `f${String(i).padStart(5, '0')}.txt`), '');
    const page = await open();
    const left = pane(page, 'left');
    await goTo(left, many);
    await row(left, 'f00000.txt').waitFor(WAIT);
    await left.locator('.pane-foot').getByText('10000 объектов').waitFor();
    expect(await left.locator('.file-row').count()).toBeLessThan(120);
    // End goes to the last entry, which is then on screen.
    await row(left, 'f00000.txt').click();
    await left.locator('.file-list').press('End');
    await row(left, 'f09999.txt').waitFor();
    expect(await left.locator('.file-row[aria-selected="true"]').getAttribute('data-name')).toBe('f09999.txt');
    expect(await left.locator('.file-row').count()).toBeLessThan(120);
    await page.close();
  });

  it.for(['day', 'night'])('looks right in the %s theme', async (theme) => {
    const page = await open(theme);
    await goTo(pane(page, 'left'), localDir);
    await goTo(pane(page, 'right'), remoteDir);
    await row(pane(page, 'right'), 'notes.txt').click();
    await page.locator('.frame').screenshot({ path: artifactPath(`files-tab-${theme}.png`) });
    await menu(page, row(pane(page, 'right'), 'notes.txt'), 'Открыть в редакторе');
    const editor = page.getByRole('dialog', { name: 'notes.txt' });
    await editor.locator('.cm-content').waitFor(WAIT);
    await page.screenshot({ path: artifactPath(`files-editor-${theme}.png`) });
    await editor.getByRole('button', { name: 'Закрыть' }).click();
    // The conflict question over the tab.
    await core.call('sftp.writeFile', { sessionId: sid, path: `${remoteDir}/pic.png`, text: 'old' });
    await menu(page, row(pane(page, 'left'), 'pic.png'), 'Передать в «loopback»');
    const clash = page.getByRole('dialog', { name: '«pic.png» уже на месте' });
    await clash.getByText('Перезаписать его или пропустить?').waitFor(WAIT);
    await page.screenshot({ path: artifactPath(`files-conflict-${theme}.png`) });
    await clash.getByRole('button', { name: 'Пропустить' }).click();
    // A batch whose only item was skipped still leaves its row in the queue.
    const skipped = page.locator('.stage-view:not([hidden]) .queue-row[data-state="skipped"][data-transfer="pic.png"]');
    await skipped.getByText('Пропущен: на приёмнике уже есть такой').waitFor(WAIT);
    await page.close();
  });
});

