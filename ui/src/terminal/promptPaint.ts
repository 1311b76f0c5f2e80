// Drawing a key's echo without waiting for the next animation frame. The widget draws changed
// rows on an animation frame; an idle page's first frame comes a whole frame interval after it
// is asked for (the engine starts its frame clock then), and the desktop window without a GPU
// adds its own frame on top: a typed key reached the screen some 25 ms after its echo came in.
// So rows are drawn as soon as the current task (the parsing slice that changed them) is over
// when nothing was drawn for a frame interval, or when only a few rows changed and few such
// draws went before in this interval (an echo that came in two pieces). A flood scrolls the
// whole screen and stays with one draw per frame, as before.

/** The widget's render debouncer, as far as this uses it. */
export interface Debouncer {
  refresh(rowStart: number | undefined, rowEnd: number | undefined, rowCount: number): void;
  _innerRefresh(): void;
  _animationFrame: number | undefined;
  _rowStart: number | undefined;
  _rowEnd: number | undefined;
}

export interface PaintClock {
  now(): number;
  /** Runs `run` once the current task is over, before the engine's next frame. */
  soon(run: () => void): void;
  cancelFrame(handle: number): void;
  /** The page is shown; a hidden one gets no frames, and draws nothing early either. */
  shown(): boolean;
}

/** Nothing drawn for this long: the page is idle, and a change is drawn at once. */
export const IDLE_MS = 17;
/** At most this many rows changed, and at most this many draws of them in one interval. */
export const FEW_ROWS = 12;
export const FEW_DRAWS = 3;

/** Makes `debouncer` draw at once after an idle spell; returns a function that tells it a
 *  frame was drawn (the widget's render event). */
export function promptPaint(debouncer: Debouncer, clock: PaintClock): () => void {
  let lastDrawn = -Infinity;
  let queued = false;
  let early: number[] = []; // when the draws made here started, within the last interval
  const now = () => clock.now();
  const drawNow = (): boolean => {
    const t = now();
    if (t - lastDrawn >= IDLE_MS) return true;
    early = early.filter((at) => t - at < IDLE_MS);
    const { _rowStart: start, _rowEnd: end } = debouncer;
    return start !== undefined && end !== undefined && end - start < FEW_ROWS && early.length < FEW_DRAWS;
  };
  const refresh = debouncer.refresh.bind(debouncer);
  debouncer.refresh = (rowStart, rowEnd, rowCount) => {
    refresh(rowStart, rowEnd, rowCount);
    if (queued) return;
    queued = true;
    clock.soon(() => {
      queued = false;
      const frame = debouncer._animationFrame;
      if (frame === undefined || !clock.shown() || !drawNow()) return; // drawn meanwhile, or left to the frame
      clock.cancelFrame(frame);
      early.push(now());
      debouncer._innerRefresh();
    });
  };
  return () => {
    lastDrawn = clock.now();
  };
}

interface WithDebouncer {
  _core?: { _renderService?: { _renderDebouncer?: Partial<Debouncer> } };
}

/** The widget's debouncer when it has the shape this knows; another version of the widget
 *  keeps its own frames. */
export function widgetDebouncer(term: unknown): Debouncer | null {
  const d = (term as WithDebouncer)._core?._renderService?._renderDebouncer;
  if (!d || typeof d.refresh !== 'function' || typeof d._innerRefresh !== 'function') return null;
  return d as Debouncer;
}
