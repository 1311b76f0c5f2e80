import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import qrcode from 'qrcode-generator';
import {
  EMPTY_ACCOUNT, accountReady, officialServer, codeReady, connectParams, isEnrolment, peersText, profileParams, publishParams,
  republishName, syncResultText, type AccountForm,
} from './model';
import { darkRuns, qrCells } from './qr';
import { startPoll } from './poll';

const form = (patch: Partial<AccountForm>): AccountForm => ({ ...EMPTY_ACCOUNT, ...patch });

describe('account parameters', () => {
  it.each<[string, AccountForm, string | undefined, object]>([
    ['sign-in trims address, name and code; the password goes as typed',
      form({ url: ' http://h:1 ', username: ' anna ', password: ' p ', code: ' 123456 ', word: 'W' }), undefined,
      { url: 'http://h:1', username: 'anna', password: ' p ', code: '123456' }],
    ['an empty code is left out',
      form({ url: 'u', username: 'a', password: 'p', code: '   ' }), undefined, { url: 'u', username: 'a', password: 'p' }],
    ['registration sends the trimmed word, and no code',
      form({ mode: 'register', url: 'u', username: 'a', password: 'p', word: ' W ', code: '111111' }), undefined,
      { url: 'u', username: 'a', password: 'p', secret: 'W' }],
    ['registration without a word leaves it to the address',
      form({ mode: 'register', url: 'u?secret=W', username: 'a', password: 'p', word: ' ' }), undefined,
      { url: 'u?secret=W', username: 'a', password: 'p' }],
    ['the enrolment confirms with its code, keeping the word',
      form({ mode: 'register', url: 'u', username: 'a', password: 'p', word: 'W' }), ' 654321 ',
      { url: 'u', username: 'a', password: 'p', secret: 'W', code: '654321' }],
  ])('%s', (_, f, code, want) => {
    expect(connectParams(f, code)).toEqual(want);
  });

  it.each<[string, string, string, object]>([
    ['the pass phrase goes as typed', ' Работа ', '  фраза  ', { title: 'Работа', passphrase: '  фраза  ' }],
    ['an empty title falls back', '   ', 'ф', { title: 'Свой backend', passphrase: 'ф' }],
  ])('profile: %s', (_, title, phrase, want) => {
    expect(profileParams(title, phrase, form({ url: 'u', username: 'a', password: 'p' }))).toMatchObject(want);
  });

  it.each<[AccountForm, boolean]>([
    [form({ url: 'u', username: 'a', password: 'p' }), true],
    [form({ url: ' ', username: 'a', password: 'p' }), false],
    [form({ url: 'u', username: ' ', password: 'p' }), false],
    [form({ url: 'u', username: 'a', password: '' }), false],
    [form({ url: 'u', username: 'a', password: ' ' }), true],
  ])('ready %j -> %s', (f, want) => {
    expect(accountReady(f)).toBe(want);
  });

  it.each<[string, boolean]>([['12345', false], [' 12345 ', false], ['123456', true], [' 123456', true], ['', false]])(
    'code %j can be confirmed: %s', (code, want) => {
      expect(codeReady(code)).toBe(want);
    });

  it.each<[unknown, boolean]>([
    [{ otpauth: 'otpauth://totp/x', key: 'K', url: 'u' }, true],
    [{ otpauth: 'otpauth://totp/x' }, false],
    [{ id: 'p', kind: 'server', title: 't', hosts: 0 }, false],
    [null, false],
  ])('enrolment %j: %s', (x, want) => {
    expect(isEnrolment(x)).toBe(want);
  });
});

describe('the official server setting', () => {
  it.each<[string | undefined, string]>([
    ['https://sync.example.ru/?secret=0123456789abcdef01234567', 'https://sync.example.ru/?secret=0123456789abcdef01234567'],
    ['https://sync.example.ru/?secret=0123456789ABCDEF01234567', ''],
    ['https://sync.example.ru/?secret=0123456789abcdef0123456', ''],
    ['https://sync.example.ru/', ''],
    ['не адрес', ''],
    [undefined, ''],
  ])('%j', (raw, want) => {
    expect(officialServer(raw)).toBe(want);
  });
});

describe('devices page texts and steps', () => {
  it.each<[number, number, string]>([
    [0, 0, 'В сети никого нет'],
    [1, 0, 'Устройств в сети: 1, новых 1'],
    [1, 2, 'Устройств в сети: 3, новых 1'],
    [0, 2, 'Устройств в сети: 2, новых 0'],
  ])('peers added %i updated %i', (added, updated, want) => {
    expect(peersText({ added, updated, gone: 5 })).toBe(want);
  });

  it.each<[boolean, string, object]>([
    [true, '  ', { on: true }],
    [true, ' Рабочий ', { on: true, name: 'Рабочий' }],
    [false, '', { on: false }],
  ])('publish %s %j', (on, name, want) => {
    expect(publishParams(on, name)).toEqual(want);
  });

  it.each<[boolean, string, string | undefined, string | null]>([
    [true, ' Новое ', 'Старое', 'Новое'],
    [true, 'Старое ', 'Старое', null],
    [true, '  ', 'Старое', null],
    [false, 'Новое', 'Старое', null],
  ])('leaving the name field: publishing %s, typed %j, published %j', (publishing, typed, published, want) => {
    expect(republishName(publishing, typed, published)).toBe(want);
  });

  it.each<[Parameters<typeof syncResultText>, string]>([
    [['now', { applied: 2, total: 5 }], 'Синхронизировано: принято 2, на полке всего 5'],
    [['push', { total: 3 }], 'Отправлено в облако: на полке всего 3'],
    [['pull', { applied: 0 }], 'Принято из облака: 0'],
  ])('%j', (args, want) => {
    expect(syncResultText(...args)).toBe(want);
  });
});

describe('QR cells', () => {
  const uri = 'otpauth://totp/Orvanel:anna?secret=JBSWY3DPEHPK3PXP&issuer=Orvanel';

  it('are those of the smallest version at level M', () => {
    const cells = qrCells(uri);
    // 66 bytes: version 4 at M holds 62, version 5 holds 84, so 37 cells a side.
    expect(cells.length).toBe(37);
    const ref = qrcode(5, 'M');
    ref.addData(uri, 'Byte');
    ref.make();
    cells.forEach((row, r) => row.forEach((dark, c) => expect(dark).toBe(ref.isDark(r, c))));
  });

  it('are drawn as runs that cover exactly the dark cells', () => {
    const cells = qrCells(uri);
    const drawn = cells.map((row) => row.map(() => false));
    for (const [r, c, len] of darkRuns(cells)) {
      for (let i = c; i < c + len; i++) {
        expect(drawn[r]![i]).toBe(false);
        drawn[r]![i] = true;
      }
    }
    expect(drawn).toEqual(cells);
  });
});

describe('the status poll', () => {
  let visible = 'visible';
  let listeners: (() => void)[] = [];
  const doc = {
    get visibilityState() {
      return visible as DocumentVisibilityState;
    },
    addEventListener: (_: string, f: () => void) => listeners.push(f),
    removeEventListener: (_: string, f: () => void) => (listeners = listeners.filter((g) => g !== f)),
  } as unknown as Document;
  const show = (v: string) => {
    visible = v;
    listeners.forEach((f) => f());
  };

  beforeEach(() => {
    vi.useFakeTimers();
    visible = 'visible';
    listeners = [];
  });
  afterEach(() => vi.useRealTimers());

  it('asks every interval, never while a read is in flight, never while hidden, and not after the stop', async () => {
    const pending: (() => void)[] = [];
    const run = vi.fn(() => new Promise<void>((r) => pending.push(r)));
    const stop = startPoll(run, 5000, doc);
    await vi.advanceTimersByTimeAsync(4999);
    expect(run).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledTimes(1);
    // The answer is slow: no second read meanwhile.
    await vi.advanceTimersByTimeAsync(20000);
    expect(run).toHaveBeenCalledTimes(1);
    pending.shift()!();
    await vi.advanceTimersByTimeAsync(5000);
    expect(run).toHaveBeenCalledTimes(2);
    pending.shift()!();
    await vi.advanceTimersByTimeAsync(0);

    show('hidden');
    await vi.advanceTimersByTimeAsync(30000);
    expect(run).toHaveBeenCalledTimes(2);
    show('visible');
    await vi.advanceTimersByTimeAsync(5000);
    expect(run).toHaveBeenCalledTimes(3);
    pending.shift()!();

    stop();
    await vi.advanceTimersByTimeAsync(30000);
    expect(run).toHaveBeenCalledTimes(3);
    expect(listeners).toHaveLength(0);
  });

  it('goes on after a failed read', async () => {
    const run = vi.fn(() => Promise.reject(new Error('нет связи')));
    const stop = startPoll(run, 1000, doc);
    await vi.advanceTimersByTimeAsync(3000);
    expect(run).toHaveBeenCalledTimes(3);
    stop();
  });
});
