import qrcode from 'qrcode-generator';

/** The cells of the QR code of `text`: error correction M, the smallest version that holds it
 *  (version 0 lets the encoder pick). `true` is a dark cell. */
export function qrCells(text: string): boolean[][] {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => qr.isDark(r, c)));
}

/** Runs of dark cells per row, as [row, first column, length]: one rectangle each keeps the
 *  drawing small and free of hairline seams between neighbours. */
export function darkRuns(cells: boolean[][]): [number, number, number][] {
  const out: [number, number, number][] = [];
  cells.forEach((row, r) => {
    let c = 0;
    while (c < row.length) {
      if (!row[c]) {
        c++;
        continue;
      }
      const start = c;
      while (c < row.length && row[c]) c++;
      out.push([r, start, c - start]);
    }
  });
  return out;
}
