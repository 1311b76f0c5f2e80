// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { widgetDebouncer } from './promptPaint';
import { gatherViewportSync } from './viewportSync';

// The page reaches into the widget for its frame scheduling and its scroll bar; a new version
// of the widget that moves them must fail here, not quietly lose the speed-ups.
describe('the widget has what the page hooks into', () => {
  it('finds the render debouncer and the viewport of an opened widget', () => {
    // jsdom lacks what the widget asks of a window while opening; inert stand-ins do.
    window.matchMedia ??= ((query: string) =>
      ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);
    const el = document.createElement('div');
    document.body.appendChild(el);
    const term = new Terminal({ cols: 20, rows: 5 });
    term.open(el);
    expect(widgetDebouncer(term)).not.toBeNull();
    expect(gatherViewportSync(term)).toBe(true);
    term.dispose();
  });

  it('brings the scroll bar up to date once for many lines, not once per line', async () => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    const term = new Terminal({ cols: 20, rows: 5, scrollback: 1000 });
    term.open(el);
    const viewport = (term as unknown as { _core: { _viewport: { _sync: (y?: number) => void } } })._core._viewport;
    const sync = viewport._sync.bind(viewport);
    let syncs = 0;
    viewport._sync = (...args: [number?]) => {
      syncs++;
      sync(...args);
    };
    gatherViewportSync(term);
    await new Promise<void>((done) => term.write('line\r\n'.repeat(300), done));
    expect(term.buffer.active.length).toBeGreaterThan(300);
    expect(syncs).toBeLessThan(3);
    term.dispose();
  });

  it('leaves something of another shape alone', () => {
    expect(widgetDebouncer({})).toBeNull();
    expect(gatherViewportSync({ _core: { _viewport: {} } })).toBe(false);
  });
});
