import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artifactPath, CoreServer, desktopInitScript, launchBrowser, requireServer } from './harness';
import { CoreClient, LoopbackSshd, SSH_PASSWORD, SSH_USER, sshdAvailable } from './terminalPeers';

const TOKEN = 'e2e-terminal-token-0123456789abcdef';
const WAIT = { timeout: 20_000 };

/** The rows of the shown terminal as lines of text. */
function screen(page: Page): Promise<string> {
  return page.evaluate(() => {
    const rows = document.querySelector('.stage-view:not([hidden]) .xterm-rows');
    if (!rows) return '';
    return Array.from(rows.children, (r) => (r.textContent ?? '').replace(/\u00a0/g, ' ').trimEnd()).join('\n');
  });
}

async function waitScreen(page: Page, text: string | RegExp): Promise<void> {
  await expect.poll(() => screen(page), WAIT).toMatch(typeof text === 'string' ? new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) : text);
}

async function waitReady(page: Page): Promise<void> {
  await page.locator('.stage-view:not([hidden]) .term-tab[data-state="ready"]').waitFor(WAIT);
}

/** Types a line into the shown terminal. */
async function run(page: Page, line: string): Promise<void> {
  await page.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

async function sttySize(page: Page, marker: string): Promise<{ rows: number; cols: number }> {
  await run(page, `echo ${marker}-$(stty size | tr ' ' x)`);
  let found: RegExpExecArray | null = null;
  await expect.poll(async () => {
    found = new RegExp(`^${marker}-(\\d+)x(\\d+)`, 'm').exec(await screen(page));
    return found !== null;
  }, WAIT).toBe(true);
  const m = found as unknown as RegExpExecArray;
  return { rows: Number(m[1]), cols: Number(m[2]) };
}

describe.skipIf(!requireServer())('terminal tabs', () => {
  const server = new CoreServer({ token: TOKEN, local: true, ensureUser: true });
  const sshd = sshdAvailable() ? new LoopbackSshd() : null;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let core: CoreClient;
  let shellWorks = false;

  beforeAll(async () => {
    await server.start();
    await sshd?.start();
    core = await CoreClient.open(server.port, TOKEN);
    // The engine may not offer terminals yet; then the suite says so instead of failing.
    try {
      const r = await core.call<{ sessionId: string }>('shell.open', { cols: 80, rows: 24 });
      await core.call('shell.close', { sessionId: r.sessionId });
      shellWorks = true;
    } catch (err) {
      const why = `shell.open fails: ${(err as Error).message}`;
      if (process.env.CI === 'true') throw new Error(`terminal browser tests need terminals on the core: ${why}`);
      console.warn(`skipping terminal browser tests: ${why}`);
    }
    if (sshd) {
      const host = { hostname: '127.0.0.1', port: sshd.port, username: SSH_USER, protocol: 'sftp', authKind: 'password' };
      await core.call('hosts.create', { ...host, name: 'loopback', password: SSH_PASSWORD });
      await core.call('hosts.create', { ...host, name: 'wrong-pass', password: 'not-the-password' });
    }
    await core.call('snippets.create', { title: 'Проба', command: 'echo from-snippet-$((40+2))', hotkey: 3 });
    browser = await launchBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  });

  afterAll(async () => {
    core?.close();
    await browser?.close();
    await sshd?.stop();
    await server.dispose();
  });

  async function openDesktop(theme?: string): Promise<Page> {
    const page = await browser.context.newPage();
    await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
    if (theme) await page.addInitScript(`localStorage.setItem('quorl.theme', ${JSON.stringify(theme)})`);
    await page.goto(`${server.origin}/`);
    await page.locator('.chip[data-status="open"]').waitFor();
    return page;
  }

  async function openLocal(page: Page): Promise<void> {
    await page.getByRole('button', { name: 'Новая сессия' }).click();
    await page.getByRole('menuitem', { name: 'Терминал этого компьютера' }).click();
    await waitReady(page);
  }

  async function openHost(page: Page, name: string): Promise<void> {
    await page.locator(`.host-card[data-host="${name}"] button[aria-label="Терминал"]`).click();
  }

  it('runs a local shell: typed keys, output, a resize the shell hears, closing line', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop();
    await openLocal(page);
    await run(page, 'echo $((6*7))-ok');
    await waitScreen(page, /^42-ok$/m);
    const before = await sttySize(page, 'size1');
    const rowsShown = await page.locator('.stage-view:not([hidden]) .xterm-rows > div').count();
    expect(before.rows).toBe(rowsShown);
    await page.setViewportSize({ width: 900, height: 560 });
    const rowsNow = () => page.locator('.stage-view:not([hidden]) .xterm-rows > div').count();
    let asks = 1;
    // The shell hears the new grid once the widget has fitted it.
    await expect.poll(async () => {
      const size = await sttySize(page, `size${++asks}x`);
      const rows = await rowsNow();
      return size.rows === rows && rows < before.rows && size.cols < before.cols;
    }, WAIT).toBe(true);
    await run(page, 'exit 3');
    await waitScreen(page, '— сессия закрыта, код 3 —');
    await page.getByText('Оболочка завершена').waitFor();
    await page.getByRole('button', { name: 'Перезапустить', exact: true }).click();
    await waitReady(page);
    await page.close();
  });

  it('pastes 64 KiB whole', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop();
    await openLocal(page);
    const line = `${'0123456789abcdef'.repeat(3)}-paste-line-#\n`.padStart(64, '.');
    const text = line.repeat(1024);
    expect(text.length).toBe(64 * 1024);
    // Paste only once the shell has run the line: until then its line editor has bracketed
    // paste on, and the paste would reach cat wrapped in the paste markers.
    await run(page, 'echo cat-ready; cat > "$HOME/pasted.txt"');
    await waitScreen(page, /^cat-ready$/m);
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.keyboard.press('Control+V');
    await expect.poll(() => {
      try {
        return readFileSync(join(server.dataDir, 'pasted.txt'), 'utf8').length;
      } catch {
        return 0;
      }
    }, WAIT).toBe(text.length);
    await page.keyboard.press('Control+D');
    expect(readFileSync(join(server.dataDir, 'pasted.txt'), 'utf8')).toBe(text);
    await page.close();
  });

  it('types a snippet by its hotkey and records typed commands in the history panel', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop();
    await openLocal(page);
    await page.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
    await page.keyboard.press('Alt+Digit3');
    await waitScreen(page, 'echo from-snippet-$((40+2))');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^from-snippet-42$/m);
    await run(page, 'echo history-probe');
    await waitScreen(page, /^history-probe$/m);
    await page.getByRole('tab', { name: 'История' }).click();
    const panel = page.locator('.stage-view:not([hidden]) .term-side');
    await expect.poll(() => panel.textContent(), WAIT).toContain('echo history-probe');
    expect(await panel.textContent()).toContain('Сегодня · Этот компьютер');
    // a click types the command back without Enter
    await panel.getByRole('button', { name: 'echo history-probe' }).first().click();
    await waitScreen(page, /[$#] echo history-probe$/m);
    await page.close();
  });

  it('opens the files of the folder the shell is in, even after output longer than the scrollback', async (ctx) => {
    if (!shellWorks || !sshd) ctx.skip();
    const page = await openDesktop();
    await openHost(page, 'loopback');
    await waitReady(page);
    await run(page, 'cd /usr/share && seq 1 20000 && echo long-done');
    await waitScreen(page, /^long-done$/m);
    await page.locator('.stage-view:not([hidden])').getByRole('button', { name: 'Открыть FTP в этой папке' }).click();
    const right = page.locator('.stage-view:not([hidden]) .file-pane[data-pane="right"]');
    await right.locator('.crumb.last', { hasText: 'share' }).waitFor({ timeout: 20_000 });
    expect(await right.locator('.crumbs').textContent()).toContain('usr');
    await page.close();
  });

  it('types nothing into a program that holds the terminal: the files open at the last folder known, and say why', async (ctx) => {
    if (!shellWorks || !sshd) ctx.skip();
    const page = await openDesktop();
    await openHost(page, 'loopback');
    await waitReady(page);
    // the terminal's tab, the first one; the files tabs come after it
    const tab = page.locator('.tabs > [role="tab"]').first();
    const filesHere = page.locator('.stage-view:not([hidden])').getByRole('button', { name: 'Открыть FTP в этой папке' });
    const right = page.locator('.stage-view:not([hidden]) .file-pane[data-pane="right"]');
    const note = page.locator('.stage-view:not([hidden]) .files-note');
    // At the prompt the shell is asked, and its answer is the folder known from then on.
    const probe = `ftp-probe-${Date.now()}`;
    await run(page, `mkdir -p /tmp/${probe} && cd /tmp/${probe} && rm -f ~/${probe}.txt && echo ready-$((1+1))`);
    await waitScreen(page, /^ready-2$/m);
    await filesHere.click();
    await right.locator('.crumb.last', { hasText: probe }).waitFor(WAIT);
    expect(await note.count()).toBe(0);
    await tab.click();
    await waitReady(page);
    // cat holds the terminal: the button must not type into it.
    await run(page, `cd / && cat > ~/${probe}.txt`);
    await expect.poll(() => screen(page), WAIT).toMatch(new RegExp(`cat > ~/${probe}\\.txt\\n*$`));
    await filesHere.click();
    await note.waitFor(WAIT);
    expect(await note.getAttribute('role')).toBe('status');
    expect(await note.locator('.grow').textContent()).toBe('Терминал занят программой — открыт последний известный каталог');
    await right.locator('.crumb.last', { hasText: probe }).waitFor(WAIT);
    await note.getByRole('button', { name: 'Скрыть' }).click();
    await note.waitFor({ state: 'detached' });
    // End cat: what it was given is empty.
    await tab.click();
    await waitReady(page);
    await page.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
    await page.keyboard.press('Control+KeyD');
    await run(page, `echo "typed=[$(cat ~/${probe}.txt)] bytes=$(wc -c < ~/${probe}.txt)"`);
    await waitScreen(page, /^typed=\[\] bytes=0$/m);
    await run(page, `rm -rf ~/${probe}.txt /tmp/${probe}`);
    await page.close();
  });

  it('finds in the output, and saves a selection made with Shift and arrows as a snippet', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop();
    await openLocal(page);
    await run(page, 'echo needle-$((1+1))');
    await waitScreen(page, /^needle-2$/m);
    const screenArea = page.locator('.stage-view:not([hidden]) .term-screen');
    // nothing selected yet: copying is offered but disabled
    await screenArea.click({ button: 'right' });
    const copy = page.getByRole('menuitem', { name: 'Копировать' });
    expect(await copy.isDisabled()).toBe(true);
    expect(await copy.getAttribute('title')).toBe('Ничего не выделено');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+KeyF');
    const find = page.getByPlaceholder('Найти в выводе');
    await find.fill('needle-2');
    await find.press('Enter');
    await screenArea.click({ button: 'right', position: { x: 400, y: 300 } });
    await expect.poll(() => copy.isDisabled()).toBe(false);
    await page.keyboard.press('Escape');
    await find.press('Escape');
    await expect.poll(() => find.count()).toBe(0);
    // a command typed but not run, selected backwards from the cursor
    await page.locator('.stage-view:not([hidden]) .xterm-helper-textarea').focus();
    await page.keyboard.type('uptime -p');
    await waitScreen(page, /uptime -p$/m);
    for (let i = 0; i < 9; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Control+KeyS');
    const form = page.getByRole('dialog', { name: 'Новый сниппет' });
    await form.waitFor(WAIT);
    expect(await form.locator('textarea').inputValue()).toBe('uptime -p');
    await page.close();
  });

  it('opens a link the shell printed outside the window', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop();
    // The desktop window hands new windows to the system browser; here they are only noted.
    await page.evaluate(() => {
      const w = window as unknown as { __opened: unknown[][]; open: (...a: unknown[]) => null };
      w.__opened = [];
      w.open = (...a: unknown[]) => {
        w.__opened.push(a);
        return null;
      };
    });
    await openLocal(page);
    await run(page, 'clear; echo https://example.org/docs?q=1');
    await waitScreen(page, /^https:\/\/example\.org\/docs\?q=1$/m);
    const row = page.locator('.stage-view:not([hidden]) .xterm-rows > div').filter({ hasText: /^https:/ }).first();
    const box = await row.boundingBox();
    if (!box) throw new Error('no link row');
    await page.mouse.move(box.x + 30, box.y + box.height / 2);
    await page.locator('.term-link-hint').waitFor(WAIT);
    await page.mouse.click(box.x + 30, box.y + box.height / 2);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __opened: unknown[][] }).__opened), WAIT)
      .toEqual([['https://example.org/docs?q=1', '_blank', 'noopener,noreferrer']]);
    expect(page.url()).toBe(`${server.origin}/`);
    await page.close();
  });

  it('draws with the DOM renderer on a software rasteriser, with WebGL when forced, and falls back on a lost context', async (ctx) => {
    if (!shellWorks) ctx.skip();
    const renderer = (page: Page) => page.locator('.stage-view:not([hidden]) .term-tab [data-renderer]').getAttribute('data-renderer');
    // Headless Chromium offers WebGL2 only through SwiftShader, which draws on the CPU.
    const plain = await openDesktop();
    await openLocal(plain);
    expect(await renderer(plain)).toBe('dom');
    await plain.close();

    const page = await browser.context.newPage();
    try {
      await page.addInitScript(desktopInitScript({ port: server.port, token: TOKEN }));
      await page.addInitScript("localStorage.setItem('quorl.terminalRenderer', 'webgl')");
      await page.goto(`${server.origin}/`);
      await openLocal(page);
      expect(await renderer(page)).toBe('webgl');
      expect(await page.locator('.stage-view:not([hidden]) .xterm-rows').count()).toBe(0);
      await run(page, 'echo drawn-$((20+1))-by-gl');
      // No text in the page with WebGL: the widget's own buffer says what is on the screen.
      await expect.poll(() => page.evaluate(() => {
        const term = (document.querySelector('.stage-view:not([hidden]) .term-tab [data-renderer]') as HTMLElement & {
          xterm?: { buffer: { active: { length: number; getLine(y: number): { translateToString(trim: boolean): string } | undefined } } };
        }).xterm;
        const buf = term?.buffer.active;
        return buf ? Array.from({ length: buf.length }, (_, y) => buf.getLine(y)?.translateToString(true) ?? '').join('\n') : '';
      }), WAIT).toMatch(/^drawn-21-by-gl$/m);

      await page.evaluate(() => {
        for (const c of document.querySelectorAll<HTMLCanvasElement>('.stage-view:not([hidden]) .xterm-screen canvas')) {
          c.getContext('webgl2')?.getExtension('WEBGL_lose_context')?.loseContext();
        }
      });
      // The widget waits a moment for the context to come back, then draws with the DOM again,
      // the output kept.
      await expect.poll(() => renderer(page), WAIT).toBe('dom');
      await run(page, 'echo after-$((40+2))-loss');
      await waitScreen(page, /^drawn-21-by-gl$/m);
      await waitScreen(page, /^after-42-loss$/m);
    } finally {
      await page.evaluate(() => localStorage.removeItem('quorl.terminalRenderer'));
      await page.close();
    }
  });

  it.for(['night', 'day'])('looks right in the %s theme', async (theme, ctx) => {
    if (!shellWorks) ctx.skip();
    const page = await openDesktop(theme);
    await openLocal(page);
    await run(page, `clear; for c in 30 31 32 33 34 35 36 37; do printf "\\e[\${c}m colour-$c \\e[1;\${c}m bright-$c \\e[0m\\n"; done; echo https://example.org/`);
    await waitScreen(page, /bright-37/);
    await page.getByRole('tab', { name: 'Сниппеты' }).click();
    await page.screenshot({ path: artifactPath(`terminal-${theme}.png`) });
    await page.close();
  });

  describe.skipIf(!sshd)('SSH shells on the loopback sshd', () => {
    it('shows the dialling trace, then a shell of the host user', async (ctx) => {
      if (!shellWorks) ctx.skip();
      const page = await openDesktop();
      await openHost(page, 'loopback');
      await waitReady(page);
      await waitScreen(page, /^• /m);
      await run(page, 'echo "$(whoami)@ssh"');
      await waitScreen(page, new RegExp(`^${SSH_USER}@ssh$`, 'm'));
      expect(await page.locator('.stage-view:not([hidden]) .term-sub').textContent()).toBe(`${SSH_USER}@127.0.0.1:${sshd!.port}`);
      // a host tab whose shell ended dials again when it is shown again
      await run(page, 'exit');
      await page.getByText('Соединение прервано').waitFor(WAIT);
      await page.keyboard.press('Control+Shift+KeyH');
      await page.locator('.host-card[data-host="loopback"]').waitFor();
      await page.getByRole('tab', { name: 'loopback' }).click();
      await waitReady(page);
      await run(page, 'echo "again:$(whoami)"');
      await waitScreen(page, new RegExp(`^again:${SSH_USER}$`, 'm'));
      await page.close();
    });

    it('asks for a login after a refused password, and a one-off login opens the shell', async (ctx) => {
      if (!shellWorks) ctx.skip();
      const page = await openDesktop();
      await openHost(page, 'wrong-pass');
      const dialog = page.getByRole('dialog', { name: 'Вход в «wrong-pass»' });
      await dialog.waitFor(WAIT);
      await waitScreen(page, /^✗ /m);
      expect(await page.locator('.stage-view:not([hidden]) .term-tab').getAttribute('data-state')).toBe('error');
      expect(await dialog.locator('input').first().inputValue()).toBe(SSH_USER);
      const enter = dialog.getByRole('button', { name: 'Войти' });
      expect(await enter.isDisabled()).toBe(true);
      await dialog.locator('input[type="password"]').fill(SSH_PASSWORD);
      await enter.click();
      await waitReady(page);
      await run(page, 'echo "one-off:$(whoami)"');
      await waitScreen(page, new RegExp(`^one-off:${SSH_USER}$`, 'm'));
      // the one-off login holds for a reconnect of this tab
      await page.getByRole('button', { name: 'Переподключить' }).first().click();
      await waitReady(page);
      await page.screenshot({ path: artifactPath('terminal-ssh-one-off.png') });
      await page.close();
    });
  });
});
