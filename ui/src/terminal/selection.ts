// Selecting with Shift and the arrow keys, in buffer cells.

export interface Cell {
  row: number;
  col: number;
}

export type Direction = 'left' | 'right' | 'up' | 'down';

export interface Grid {
  cols: number;
  /** The last row the focus may reach: the buffer's base row plus the screen rows, minus one. */
  lastRow: number;
}

/** Moves the focus one step. Left and right go through the rows as one line of cells (left of
 *  column 0 is the last column of the row above, right of the last column is column 0 of the
 *  row below); up and down change the row. The focus stays inside the grid. */
export function moveFocus(focus: Cell, dir: Direction, grid: Grid): Cell {
  const cols = Math.max(1, grid.cols);
  const lastRow = Math.max(0, grid.lastRow);
  if (dir === 'left' || dir === 'right') {
    const last = (lastRow + 1) * cols - 1;
    const pos = Math.min(last, Math.max(0, focus.row * cols + focus.col + (dir === 'left' ? -1 : 1)));
    return { row: Math.floor(pos / cols), col: pos % cols };
  }
  const row = Math.min(lastRow, Math.max(0, focus.row + (dir === 'up' ? -1 : 1)));
  return { row, col: Math.min(cols - 1, Math.max(0, focus.col)) };
}

export interface Span {
  row: number;
  col: number;
  length: number;
}

/** The cells between anchor and focus, from the earlier one, as many as the distance; none
 *  when both are the same cell. */
export function selectionSpan(anchor: Cell, focus: Cell, cols: number): Span | null {
  const a = anchor.row * cols + anchor.col;
  const f = focus.row * cols + focus.col;
  if (a === f) return null;
  const start = Math.min(a, f);
  return { row: Math.floor(start / cols), col: start % cols, length: Math.abs(a - f) };
}
