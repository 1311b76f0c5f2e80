// Turning the core's base64 output into bytes for the widget. A fresh array per piece is
// garbage the engine frees only at its next collection, and during a flood that came to tens
// of megabytes of the page's memory between collections. The widget is done with a piece once
// it has parsed it (its write callback), so the arrays go back to a small pool then and the next
// pieces are decoded into them.

import { base64ToBytes } from '../lib/base64';

/** Decodes `b64` into the start of `target`, which is long enough; returns the byte count, or
 *  -1 when the text is not base64. */
export type DecodeInto = (b64: string, target: Uint8Array) => number;

type WithSetFromBase64 = Uint8Array & { setFromBase64?: (text: string) => { read: number; written: number } };
type WithFromBase64 = { fromBase64?: (text: string) => Uint8Array };

/** The engine's own decoder where it has one (several times faster than atob and a copy loop),
 *  otherwise atob. */
export const decodeInto: DecodeInto = (b64, target) => {
  try {
    const own = (target as WithSetFromBase64).setFromBase64;
    if (own) return own.call(target, b64).written;
    const bytes = base64ToBytes(b64);
    target.set(bytes);
    return bytes.length;
  } catch {
    return -1;
  }
};

/** A fresh array with the bytes of `b64` (empty when it is not base64). */
export function decodeFresh(b64: string): Uint8Array {
  try {
    const own = (Uint8Array as unknown as WithFromBase64).fromBase64;
    return own ? own(b64) : base64ToBytes(b64);
  } catch {
    return new Uint8Array(0);
  }
}

/** Pooled arrays come in powers of two from this size. */
const SMALLEST = 4096;

export interface Decoded {
  bytes: Uint8Array;
  /** The widget has parsed the bytes: their array may be reused. Call once. */
  release(): void;
}

export class DecodePool {
  private readonly free: Uint8Array[] = [];
  private freeBytes = 0;

  constructor(
    /** Arrays kept for reuse come to at most this many bytes; more are left to the collector. */
    private readonly keep = 2 * 1024 * 1024,
    private readonly into: DecodeInto = decodeInto,
  ) {}

  decode(b64: string): Decoded {
    const need = Math.ceil(b64.length / 4) * 3;
    const buf = this.take(need);
    const n = this.into(b64, buf);
    if (n < 0) {
      this.give(buf);
      return { bytes: new Uint8Array(0), release: () => {} };
    }
    let released = false;
    return {
      bytes: buf.subarray(0, n),
      release: () => {
        if (released) return;
        released = true;
        this.give(buf);
      },
    };
  }

  private take(need: number): Uint8Array {
    for (let i = this.free.length - 1; i >= 0; i--) {
      const buf = this.free[i] as Uint8Array;
      if (buf.length < need) continue;
      this.free.splice(i, 1);
      this.freeBytes -= buf.length;
      return buf;
    }
    let size = SMALLEST;
    while (size < need) size *= 2;
    return new Uint8Array(size);
  }

  private give(buf: Uint8Array): void {
    if (this.freeBytes + buf.length > this.keep) return;
    this.free.push(buf);
    this.freeBytes += buf.length;
  }
}
