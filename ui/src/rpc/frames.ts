// A terminal's output is nearly all of what comes over the channel during a flood. Parsing such a
// frame in full copies its base64 text into a string of its own, only for it to be decoded once
// and dropped: a third more garbage per byte of output, which the engine holds until it next
// collects. A frame of exactly the shape the core writes for output is read here without that
// copy — its text is checked piece by piece instead: the event's name, a session id with nothing
// to unescape, and base64 characters up to the closing `"}` at the very end. The data is then a
// slice of the frame's own text. Any other frame, or any doubt, goes to JSON.parse as before.

import type { ServerEvent } from './client';

const HEAD = '{"event":"shell.data","sessionId":"';
const MID = '","data":"';
const TAIL = '"}';
/** A JSON string's content that needs no unescaping (the closing quote is looked for first). */
const PLAIN = /^[^\\\u0000-\u001f]*$/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** The "shell.data" event `text` holds when it has the core's own shape for it; null when it
 *  does not, and then the frame is for JSON.parse to read. */
export function readOutputFrame(text: string): ServerEvent | null {
  if (!text.startsWith(HEAD)) return null;
  const idEnd = text.indexOf('"', HEAD.length);
  if (idEnd < 0 || !text.startsWith(MID, idEnd)) return null;
  const start = idEnd + MID.length;
  const end = text.length - TAIL.length;
  if (end < start || !text.endsWith(TAIL)) return null;
  const sessionId = text.slice(HEAD.length, idEnd);
  if (!PLAIN.test(sessionId)) return null;
  const data = text.slice(start, end);
  if (!BASE64.test(data)) return null;
  return { event: 'shell.data', sessionId, data };
}
