import { useMemo } from 'react';
import { darkRuns, qrCells } from './qr';

/** The QR code of a text, drawn from its cells as SVG rectangles on white (the outside text
 *  never becomes markup). 180 by 180 pixels with an 8-pixel white margin. */
export function QrCode({ text, label }: { text: string; label: string }) {
  const cells = useMemo(() => qrCells(text), [text]);
  const n = cells.length;
  return (
    <div className="qr-box" role="img" aria-label={label}>
      <svg width={164} height={164} viewBox={`0 0 ${n} ${n}`} shapeRendering="crispEdges" data-cells={n}>
        {darkRuns(cells).map(([r, c, len]) => (
          <rect key={`${r}-${c}`} x={c} y={r} width={len} height={1} fill="#000" />
        ))}
      </svg>
    </div>
  );
}
