import { describe, expect, it } from 'vitest';
import { FEW_DRAWS, IDLE_MS, promptPaint, type Debouncer } from './promptPaint';

/** The widget's debouncer as it behaves: rows gathered, one animation frame asked for. */
class FakeDebouncer implements Debouncer {
  _rowStart: number | undefined;
  _rowEnd: number | undefined;
  _animationFrame: number | undefined;
  draws: [number, number][] = [];
  frames = 0;
  constructor(private readonly drawn: () => void) {}
  refresh(start: number | undefined, end: number | undefined, _rowCount: number): void {
    this._rowStart = Math.min(this._rowStart ?? Infinity, start ?? 0);
    this._rowEnd = Math.max(this._rowEnd ?? -Infinity, end ?? 0);
    this._animationFrame ??= ++this.frames;
  }
  _innerRefresh(): void {
    this._animationFrame = undefined;
    this.draws.push([this._rowStart as number, this._rowEnd as number]);
    this._rowStart = this._rowEnd = undefined;
    this.drawn();
  }
  /** The animation frame comes. */
  frame(): void {
    if (this._animationFrame !== undefined) this._innerRefresh();
  }
}

function setup() {
  let t = 1000;
  const soon: (() => void)[] = [];
  const cancelled: number[] = [];
  let drawn = () => {};
  let shown = true;
  const d = new FakeDebouncer(() => drawn());
  drawn = promptPaint(d, {
    now: () => t,
    soon: (run) => soon.push(run),
    cancelFrame: (h) => cancelled.push(h),
    shown: () => shown,
  });
  return {
    d,
    hide: () => (shown = false),
    cancelled,
    advance: (ms: number) => (t += ms),
    /** The current task ends. */
    endTask: () => soon.splice(0).forEach((run) => run()),
  };
}

describe('drawing a key echo at once', () => {
  it('draws an idle page change when the task ends, once for all its rows, without the frame', () => {
    const { d, cancelled, endTask } = setup();
    d.refresh(3, 3, 24);
    d.refresh(4, 5, 24);
    expect(d.draws).toEqual([]);
    endTask();
    expect(d.draws).toEqual([[3, 5]]);
    expect(cancelled).toEqual([1]);
    d.frame(); // the cancelled frame draws nothing more
    expect(d.draws).toHaveLength(1);
  });

  it('draws a second small piece at once, but only a few per frame interval', () => {
    const { d, advance, endTask } = setup();
    for (let i = 0; i < FEW_DRAWS + 2; i++) {
      d.refresh(i, i + 1, 24);
      endTask();
      advance(2);
    }
    // the first draw came after an idle spell; then FEW_DRAWS small ones, counted with it
    expect(d.draws).toHaveLength(FEW_DRAWS);
    d.frame();
    expect(d.draws).toHaveLength(FEW_DRAWS + 1);
    advance(IDLE_MS);
    d.refresh(0, 0, 24);
    endTask();
    expect(d.draws).toHaveLength(FEW_DRAWS + 2);
  });

  it('leaves everything to the frames while the page is hidden', () => {
    const { d, hide, endTask } = setup();
    hide();
    d.refresh(3, 3, 24);
    endTask();
    expect(d.draws).toEqual([]);
    d.frame();
    expect(d.draws).toEqual([[3, 3]]);
  });

  it('leaves a whole-screen change soon after a draw to the frame, as in a flood', () => {
    const { d, advance, endTask } = setup();
    d.refresh(0, 23, 24);
    endTask(); // idle before: at once
    for (let i = 0; i < 3; i++) {
      advance(5); // parsing slices within one frame interval
      d.refresh(0, 23, 24);
      endTask();
    }
    expect(d.draws).toHaveLength(1);
    d.frame();
    expect(d.draws).toHaveLength(2);
  });
});
