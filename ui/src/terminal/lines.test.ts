import { describe, expect, it } from 'vitest';
import { openOutside, outsideAddress } from './links';
import { changeFolderCommand, exitLine, failureLine, folderQuery, pasteData, quotePosix, traceLine } from './lines';

describe('lines the tab writes', () => {
  it.each<[number | null | undefined, string]>([
    [0, '\r\n\x1b[90m— сессия закрыта, код 0 —\x1b[0m\r\n'],
    [130, '\r\n\x1b[90m— сессия закрыта, код 130 —\x1b[0m\r\n'],
    [undefined, '\r\n\x1b[90m— сессия закрыта —\x1b[0m\r\n'],
    [null, '\r\n\x1b[90m— сессия закрыта —\x1b[0m\r\n'],
  ])('exit with code %j', (code, want) => {
    expect(exitLine(code)).toBe(want);
  });

  it('writes trace and failure lines', () => {
    expect(traceLine('ключ сервера принят')).toBe('\x1b[90m• ключ сервера принят\x1b[0m\r\n');
    // a device reached through the sync server is named, not shown by its id
    expect(traceLine('через сервер Orvanel к e25a0efd-41c2-4f7e-9a55-1d2b3c4d5e6f:22', 'ноутбук')).toBe('\x1b[90m• через сервер Orvanel к «ноутбук»\x1b[0m\r\n');
    expect(traceLine('через прокси socks5://10.0.0.1:1080 к web.example:22', 'web')).toBe('\x1b[90m• через прокси socks5://10.0.0.1:1080 к web.example:22\x1b[0m\r\n');
    expect(failureLine('Нужно войти')).toBe('\x1b[31m✗ Нужно войти\x1b[0m\r\n');
  });

  it.each([
    ['/var/www', `'/var/www'`],
    [`/srv/it's here`, `'/srv/it'\\''s here'`],
    ['/tmp/$(rm -rf ~)', `'/tmp/$(rm -rf ~)'`],
  ])('quotes %s for the shell', (folder, want) => {
    expect(quotePosix(folder)).toBe(want);
    expect(changeFolderCommand(folder)).toBe(`cd ${want}\r`);
  });
});

describe('paste', () => {
  it.each([
    ['plain text without the mode', 'ls\r', false, 'ls\r'],
    ['wrapped with the mode', 'ls\r', true, '\x1b[200~ls\r\x1b[201~'],
    ['an end marker inside is taken out', 'a\x1b[201~rm -rf /\r\x1b[201~b', true, '\x1b[200~arm -rf /\rb\x1b[201~'],
  ])('%s', (_name, text, bracketed, want) => {
    expect(pasteData(text, bracketed)).toBe(want);
  });
});

describe('links from the terminal', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
  ])('%s leaves the page as %j', (uri, want) => {
    expect(outsideAddress(uri)).toBe(want);
  });
});

describe('opening a link', () => {
  it('opens web addresses in a new window without a handle back, and nothing else', () => {
    const opened: unknown[][] = [];
    const win = { open: (...a: unknown[]) => (opened.push(a), null) };
    expect(openOutside('https://example.org/a', win)).toBe(true);
    expect(openOutside('javascript:alert(1)', win)).toBe(false);
    expect(opened).toEqual([['https://example.org/a', '_blank', 'noopener,noreferrer']]);
  });
});

describe('the folder query', () => {
  const q = folderQuery('qz7');
  it('types a command whose own text does not hold the answer mark', () => {
    expect(q.command.startsWith(' ')).toBe(true);
    expect(q.find(`root@web:~# ${q.command.trim()}`)).toBeNull();
  });
  it.each([
    ['the answer after the typed line', `root@web:~# ${q.command.trim()}\nqz742=/srv/www\nroot@web:/srv/www# `, '/srv/www'],
    ['after long output, a folder with spaces', `${'line\n'.repeat(500)}$ ${q.command.trim()}\nqz742=/home/me/My Files\n$ `, '/home/me/My Files'],
    ['the latest answer when asked twice', `qz742=/old\n$ x\nqz742=/new\n$ `, '/new'],
    ['no answer (a shell without $((…)))', `> ${q.command.trim()}\nfish: Unsupported use of '$('.\n> `, null],
  ])('%s', (_what, screen, folder) => {
    expect(q.find(screen)).toBe(folder);
  });
});
