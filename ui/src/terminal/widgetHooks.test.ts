// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { widgetDebouncer } from './promptPaint';

// The page reaches into the widget for its frame scheduling; a new version
// of the widget that moves them must fail here, not quietly lose the speed-ups.
describe('the widget has what the page hooks into', () => {
  it('finds the render debouncer of an opened widget', () => {
    // jsdom lacks what the widget asks of a window while opening; inert stand-ins do.
    window.matchMedia ??= ((query: string) =>
      ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);
    const el = document.createElement('div');
    document.body.appendChild(el);
    const term = new Terminal({ cols: 20, rows: 5 });
    term.open(el);
    expect(widgetDebouncer(term)).not.toBeNull();
    term.dispose();
  });

  it('leaves something of another shape alone', () => {
    expect(widgetDebouncer({})).toBeNull();
  });
});
