// Reading text back from the terminal's buffer. The shapes below are the parts of the widget's
// buffer that these functions use; the browser widget and the headless one both have them.

export interface LineLike {
  readonly isWrapped: boolean;
  translateToString(trimRight?: boolean, startColumn?: number, endColumn?: number): string;
}

export interface BufferLike {
  readonly type?: 'normal' | 'alternate';
  readonly length: number;
  readonly baseY: number;
  readonly cursorY: number;
  readonly cursorX: number;
  getLine(y: number): LineLike | undefined;
}

/** The buffer row of the cursor. */
/** A row's text without its trailing blanks (the widget keeps blanks that were written). */
export function rowText(line: LineLike): string {
  return line.translateToString(true).replace(/\s+$/u, '');
}

export function cursorRow(buf: BufferLike): number {
  return buf.baseY + buf.cursorY;
}

/** The first row of the logical line that `row` belongs to (rows the widget wrapped belong to
 *  the row before them). */
export function logicalLineStart(buf: BufferLike, row: number): number {
  let r = row;
  while (r > 0 && buf.getLine(r)?.isWrapped) r--;
  return r;
}

/** The whole logical line starting at `start`; only its last row loses its trailing blanks. */
export function readLogicalLine(buf: BufferLike, start: number): string {
  let end = start;
  while (end + 1 < buf.length && buf.getLine(end + 1)?.isWrapped) end++;
  let text = '';
  for (let r = start; r <= end; r++) {
    const line = buf.getLine(r);
    if (line) text += r === end ? rowText(line) : line.translateToString(false);
  }
  return text;
}

/** Rows `from` up to (not including) `to`: each without trailing blanks, wrapped rows joined to
 *  the row before them, the others on lines of their own. */
export function rowsText(buf: BufferLike, from: number, to: number): string {
  let out = '';
  let first = true;
  for (let r = Math.max(0, from); r < Math.min(to, buf.length); r++) {
    const line = buf.getLine(r);
    if (!line) continue;
    const text = rowText(line);
    out += !first && !line.isWrapped ? `\n${text}` : text;
    first = false;
  }
  return out;
}

export const TEXT_LIMIT = 20_000;

/** Text handed to the assistant: blank runs of lines squeezed, trimmed, and cut to its end
 *  when too long. */
export function cleanText(text: string): string {
  const t = text.replace(/\n{3,}/g, '\n\n').trim();
  return t.length > TEXT_LIMIT ? `…\n${t.slice(t.length - TEXT_LIMIT)}` : t;
}

/** The last `n` rows of the buffer, cleaned. */
export function tailText(buf: BufferLike, n: number): string {
  return cleanText(rowsText(buf, buf.length - Math.max(0, n), buf.length));
}
