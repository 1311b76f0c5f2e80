import { describe, expect, it } from 'vitest';
import { plural, formatSize } from './format';
import { base64ToText, textToBase64, base64ToBytes, bytesToBase64 } from './base64';
import { GROUP_COLORS, letterAvatar, textHash } from './avatar';
import { changedKey, errorText } from './errors';
import { RpcError } from '../rpc/errors';

describe('plural', () => {
  it.each([
    [0, 'хостов'], [1, 'хост'], [2, 'хоста'], [4, 'хоста'], [5, 'хостов'], [11, 'хостов'],
    [12, 'хостов'], [14, 'хостов'], [21, 'хост'], [22, 'хоста'], [111, 'хостов'], [112, 'хостов'], [101, 'хост'],
  ])('%i → %s', (n, form) => {
    expect(plural(n, 'хост', 'хоста', 'хостов')).toBe(form);
  });
});

describe('formatSize', () => {
  it.each([
    [0, '0 Б'], [1023, '1023 Б'], [1024, '1.0 КБ'], [1536, '1.5 КБ'], [10 * 1024, '10 КБ'],
    [1023 * 1024, '1023 КБ'], [5.25 * 1024 ** 2, '5.3 МБ'], [3 * 1024 ** 3, '3.0 ГБ'], [2048 * 1024 ** 4, '2048 ТБ'],
  ])('%d → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('base64', () => {
  it('round-trips 100 KB of multibyte text and matches the one-shot encoding', () => {
    const text = 'Привет, мир! 🌍 ∑ — ' .repeat(6000).slice(0, 100_000);
    const encoded = textToBase64(text);
    expect(encoded).not.toMatch(/=[^=]/); // padding only at the very end
    expect(base64ToText(encoded)).toBe(text);
    expect(encoded).toBe(Buffer.from(text, 'utf8').toString('base64'));
  });

  it.each([0, 1, 2, 3, 32_768, 32_769, 32_770, 65_538])('encodes %i bytes like a single pass', (n) => {
    const bytes = new Uint8Array(n).map((_, i) => (i * 7 + 3) & 0xff);
    const b64 = bytesToBase64(bytes);
    expect(b64).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64ToBytes(b64)).toEqual(bytes);
  });
});

describe('avatars', () => {
  it('hashes UTF-16 units as unsigned 32-bit h*31+u', () => {
    expect(textHash('')).toBe(0);
    expect(textHash('a')).toBe(97);
    expect(textHash('ab')).toBe(97 * 31 + 98);
    // wraps instead of growing past 32 bits
    const long = 'Очень длинное имя сервера в продакшне';
    let h = 0;
    for (const u of long.split('').map((c) => c.charCodeAt(0))) h = Number((BigInt(h) * 31n + BigInt(u)) % 2n ** 32n);
    expect(textHash(long)).toBe(h);
  });

  it.each([
    ['  web-01 ', 'W'],
    ['ёлка', 'Ё'],
    ['', '?'],
    ['   ', '?'],
  ])('takes the first letter of %j', (name, letter) => {
    const a = letterAvatar(name);
    expect(a.letter).toBe(letter);
    expect(GROUP_COLORS).toContain(a.color);
  });
});

describe('errorText', () => {
  it.each([
    [new RpcError('error', 'Хост не найден'), 'Хост не найден'],
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [42, '42'],
  ])('%#', (err, text) => {
    expect(errorText(err)).toBe(text);
  });
});

import { decodeFileText } from './files';

describe('reading a chosen file', () => {
  it.each<[string, number[], string]>([
    ['UTF-8', [...new TextEncoder().encode('Хост web')], 'Хост web'],
    ['UTF-16LE with its mark', [0xff, 0xfe, 0x25, 0x04, 0x3e, 0x04, 0x41, 0x04, 0x42, 0x04], 'Хост'],
    ['UTF-8 with its mark', [0xef, 0xbb, 0xbf, 0x61], 'a'],
  ])('%s', (_l, bytes, text) => {
    expect(decodeFileText(new Uint8Array(bytes))).toBe(text);
  });
});

describe('changed server key', () => {
  it.each([
    ['the core\'s wrapped refusal with both keys', 'не удалось подключиться к 10.0.0.5:22: ключ сервера изменился (SHA256:Qx9+abc/def), а запомнен SHA256:Old/key+1', 'SHA256:Qx9+abc/def', 'SHA256:Old/key+1'],
    ['the key shown now only', 'не удалось подключиться к 10.0.0.5:22: ключ сервера изменился (SHA256:Qx9+abc/def)', 'SHA256:Qx9+abc/def', null],
    ['without the fingerprints', 'ключ сервера изменился', null, null],
  ])('%s: advice and the keys', (_what, message, shown, kept) => {
    const k = changedKey(message);
    expect(k?.shown).toBe(shown);
    expect(k?.kept).toBe(kept);
    expect(k?.advice).toMatch(/удалите хост и заведите его заново/);
  });

  it.each(['сервер отклонил авторизацию', '', null])('no advice for another failure (%s)', (message) => {
    expect(changedKey(message)).toBeNull();
  });
});
