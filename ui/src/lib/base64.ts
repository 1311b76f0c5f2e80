// Terminal input and output travel as standard base64 of UTF-8 bytes. btoa() works on "binary
// strings" (one char per byte) and String.fromCharCode(...bytes) overflows the argument limit on
// large inputs, so bytes are converted in slices. The slice length is a multiple of 3: base64
// turns every 3 bytes into 4 characters, so slices that keep to whole triplets concatenate into
// exactly the encoding of the whole — a slice of any other length would put "=" padding in the
// middle of the text and corrupt it.
const SLICE = 3 * 10_923; // 32,769 bytes: whole triplets, just over 32 KiB

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    const part = bytes.subarray(start, start + SLICE);
    let binary = '';
    for (let i = 0; i < part.length; i += 4096) {
      binary += String.fromCharCode(...part.subarray(i, i + 4096));
    }
    out += btoa(binary);
  }
  return out;
}

export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

export function base64ToBytes(b64: string): Uint8Array {
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function base64ToText(b64: string): string {
  return new TextDecoder().decode(base64ToBytes(b64));
}
