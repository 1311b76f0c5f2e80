// Keeping the shell's window size in step with the widget. The container reports many size
// changes while the window is dragged; they are gathered into one fit per frame, and the shell
// hears only of sizes that differ from the one it has.

export interface Size {
  cols: number;
  rows: number;
}

export type Schedule = (run: () => void) => () => void;

export class ResizeGate {
  private pending: (() => void) | null = null;
  private known: Size | null = null;

  constructor(
    /** Fits the grid to the container; null when the container cannot be measured. */
    private readonly fit: () => Size | null,
    /** Tells the shell its new size; false when there is no shell to tell. */
    private readonly send: (size: Size) => boolean,
    private readonly schedule: Schedule,
  ) {}

  /** The container now measures width x height. */
  request(width: number, height: number): void {
    if (width <= 0 || height <= 0 || this.pending) return;
    this.pending = this.schedule(() => {
      this.pending = null;
      this.flush();
    });
  }

  /** Fits now and sends the size when it changed. */
  flush(): void {
    const size = this.fit();
    if (!size || size.cols <= 0 || size.rows <= 0) return;
    if (this.known && this.known.cols === size.cols && this.known.rows === size.rows) return;
    if (this.send(size)) this.known = { ...size };
  }

  /** The shell was opened at this size (or none: a new shell must hear the next one). */
  setKnown(size: Size | null): void {
    this.known = size ? { ...size } : null;
  }

  dispose(): void {
    this.pending?.();
    this.pending = null;
  }
}

/** One run per animation frame in the page. */
export const frameSchedule: Schedule = (run) => {
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
};
