// The widget's scroll bar follows the buffer once per drawn frame instead of once per line.
// The widget brings its scroll bar up to date on every line the buffer scrolls, and each update
// builds a few objects (scroll states, events) and touches the page's layout: a 64 MiB flood is
// some 800,000 lines, which made most of the garbage the page's memory swelled with (well over
// a hundred megabytes before the engine collected it) and a good part of the parsing time.
// Nobody sees the scroll bar between frames, so the updates that come from the buffer's scroll
// are gathered into one before the next frame is drawn; the widget's own frame-time updates go
// through as they are.

/** The widget's viewport, as far as this uses it. */
export interface ViewportLike {
  _sync(ydisp?: number): void;
}

/** Runs a callback just before the widget draws its next frame. */
export type BeforeFrame = (run: () => void) => void;

export function syncOncePerFrame(viewport: ViewportLike, beforeFrame: BeforeFrame): void {
  const sync = viewport._sync.bind(viewport);
  let queued = false;
  viewport._sync = (...args: [number?]) => {
    // The buffer's scroll calls it with no argument; the widget's queued update with one.
    if (args.length > 0) {
      sync(args[0]);
      return;
    }
    if (queued) return;
    queued = true;
    beforeFrame(() => {
      queued = false;
      sync();
    });
  };
}

interface WithViewport {
  _core?: {
    _viewport?: Partial<ViewportLike>;
    _renderService?: { addRefreshCallback?: (run: () => void) => number };
  };
}

/** Gathers the scroll bar's updates when the widget has the shape this knows; another version
 *  of the widget is left as it is. Returns whether it did. */
export function gatherViewportSync(term: unknown): boolean {
  const core = (term as WithViewport)._core;
  const viewport = core?._viewport;
  const render = core?._renderService;
  if (!viewport || typeof viewport._sync !== 'function' || !render || typeof render.addRefreshCallback !== 'function') {
    return false;
  }
  syncOncePerFrame(viewport as ViewportLike, (run) => render.addRefreshCallback?.call(render, run));
  return true;
}
