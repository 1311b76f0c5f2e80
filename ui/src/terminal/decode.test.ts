import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../lib/base64';
import { DecodePool, decodeFresh, decodeInto } from './decode';

const b64 = (text: string) => bytesToBase64(new TextEncoder().encode(text));
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe('decoding output into reused arrays', () => {
  it('reuses an array only after it was released, and never one still in use', () => {
    const pool = new DecodePool();
    const a = pool.decode(b64('first piece'));
    const b = pool.decode(b64('second piece'));
    expect(text(a.bytes)).toBe('first piece');
    expect(text(b.bytes)).toBe('second piece');
    expect(a.bytes.buffer).not.toBe(b.bytes.buffer);
    a.release();
    a.release(); // twice is once
    const c = pool.decode(b64('third'));
    const d = pool.decode(b64('fourth'));
    expect(c.bytes.buffer).toBe(a.bytes.buffer);
    expect(d.bytes.buffer).not.toBe(a.bytes.buffer);
    expect(text(b.bytes)).toBe('second piece');
    expect(text(c.bytes)).toBe('third');
  });

  it.each([
    ['empty', ''],
    ['one byte', 'x'],
    ['two bytes', 'xy'],
    ['bigger than the smallest array', 'z'.repeat(10_000)],
  ])('decodes %s exactly', (_name, s) => {
    const pool = new DecodePool();
    const first = pool.decode(b64('warm'));
    first.release();
    expect(text(pool.decode(b64(s)).bytes)).toBe(s);
  });

  it('keeps no more released arrays than its limit', () => {
    const pool = new DecodePool(8192);
    const held = [1, 2, 3].map(() => pool.decode(b64('a'.repeat(3000))));
    const buffers = held.map((h) => h.bytes.buffer);
    for (const h of held) h.release();
    const again = [1, 2, 3].map(() => pool.decode(b64('b'.repeat(3000))).bytes.buffer);
    expect(again.filter((b) => buffers.includes(b))).toHaveLength(2);
  });

  it('gives empty bytes for text that is not base64, and the array goes back', () => {
    expect(new DecodePool().decode('***').bytes).toHaveLength(0);
    expect(decodeFresh('***')).toHaveLength(0);
    expect(decodeInto('***', new Uint8Array(8))).toBe(-1);
  });
});
