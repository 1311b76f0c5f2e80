import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon, type ISearchOptions } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import '@xterm/xterm/css/xterm.css';
import { isMac } from '../rpc/bridge';
import { readKey } from '../lib/storage';
import type { TerminalEnv, Widget } from './controller';
import { openOutside } from './links';
import { frameSchedule } from './resize';
import { promptPaint, widgetDebouncer } from './promptPaint';
import { gatherViewportSync } from './viewportSync';
import { gatherLineReuse } from './lineReuse';
import { gatherLineStore } from './lineStore';
import { gatherPlainRows, gatherRowsInPlace } from './plainRows';
import { buildTheme, mix } from './theme';
import { chooseRenderer, gpu, RENDERER_KEY, type RendererKind } from './renderer';

// The terminal in the page: the browser widget with its add-ons, its look taken from the
// page's variables, and the page's observers, clipboard and frames.

const rootVar = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name);

/** The widget's look from the page's variables: font, size and colours. */
function widgetLook(): { fontFamily: string; fontSize: number; theme: ITheme } {
  const size = parseFloat(rootVar('--termsize'));
  return {
    fontFamily: rootVar('--mono').trim() || 'monospace',
    fontSize: Number.isFinite(size) && size > 0 ? size : 13,
    theme: buildTheme(rootVar),
  };
}

function searchOptions(): ISearchOptions {
  const match = mix(rootVar('--tamber'), rootVar('--tamber'), 0) ?? '#d48806';
  const active = mix(rootVar('--brand'), rootVar('--brand'), 0) ?? '#1677ff';
  return {
    decorations: {
      matchBackground: match,
      matchOverviewRuler: match,
      activeMatchBackground: active,
      activeMatchColorOverviewRuler: active,
    },
  };
}

function browserWidget(hover: (link: string | null) => void): Widget {
  const term = new Terminal({
    cursorBlink: true,
    scrollback: 10_000,
    convertEol: false,
    allowProposedApi: true,
    ...widgetLook(),
  });
  gatherLineReuse(term);
  gatherLineStore(term);
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(
    new WebLinksAddon((ev, uri) => {
      ev.preventDefault();
      openOutside(uri);
    }, {
      hover: (_ev, text) => hover(text),
      leave: () => hover(null),
    }),
  );
  return {
    term,
    open: (el) => {
      term.open(el);
      // The widget names its input in English; a screen reader here speaks Russian.
      term.textarea?.setAttribute('aria-label', 'Ввод терминала');
      useRenderer(term, el);
      gatherViewportSync(term);
      gatherPlainRows(term);
      gatherRowsInPlace(term);
      const debouncer = widgetDebouncer(term);
      if (debouncer) {
        const drawn = promptPaint(debouncer, {
          now: () => performance.now(),
          soon: (run) => queueMicrotask(run),
          cancelFrame: (handle) => cancelAnimationFrame(handle),
          shown: () => document.visibilityState !== 'hidden',
        });
        term.onRender(drawn);
      }
    },
    propose: () => fit.proposeDimensions(),
    restyle: () => {
      const look = widgetLook();
      term.options.theme = look.theme;
      if (term.options.fontFamily === look.fontFamily && term.options.fontSize === look.fontSize) {
        // The same font by name, but its face may have loaded since the cells were measured
        // (a terminal opened before the mono font arrived has the fallback's row height): the
        // widget measures again only when the font changes, so it changes there and back.
        term.options.fontFamily = look.fontFamily === 'monospace' ? 'serif' : 'monospace';
      }
      term.options.fontFamily = look.fontFamily;
      term.options.fontSize = look.fontSize;
    },
    find: (text, back) => {
      if (back) search.findPrevious(text, searchOptions());
      else search.findNext(text, searchOptions());
    },
    clearFind: () => search.clearDecorations(),
  };
}

/** Tools (browser tests, the page's flood benchmark) read the screen through the widget kept
 *  on its element: the WebGL renderer leaves no text in the page. */
export interface TerminalElement extends HTMLElement {
  xterm?: Terminal;
}

/** Puts the WebGL renderer on a freshly opened widget where it pays off; the DOM renderer the
 *  widget starts with stays otherwise. The element says which one draws in data-renderer. */
function useRenderer(term: Terminal, el: TerminalElement): void {
  const mark = (kind: RendererKind) => (el.dataset.renderer = kind);
  Object.defineProperty(el, 'xterm', { value: term, configurable: true });
  if (chooseRenderer(gpu.get(document), readKey(RENDERER_KEY)) === 'dom') {
    mark('dom');
    return;
  }
  try {
    const webgl = new WebglAddon();
    // A lost context (the GPU reset, or too many contexts in the page) leaves a blank canvas:
    // dropping the add-on puts the DOM renderer back with the same buffer.
    webgl.onContextLoss(() => {
      gpu.lost();
      webgl.dispose();
      mark('dom');
    });
    term.loadAddon(webgl);
    mark('webgl');
  } catch {
    mark('dom');
  }
}

/** The page as the terminal tabs see it. */
export function browserEnv(): TerminalEnv {
  return {
    widget: browserWidget,
    document,
    observeSize(el, changed) {
      const observer = new ResizeObserver((entries) => {
        const r = entries[entries.length - 1]?.contentRect;
        if (r) changed(r.width, r.height);
      });
      observer.observe(el);
      return () => observer.disconnect();
    },
    observeLook(changed) {
      const observer = new MutationObserver(changed);
      observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'style', 'class'] });
      // A font that finishes loading changes the size of the cells measured before it.
      const fonts = document.fonts as FontFaceSet | undefined;
      fonts?.addEventListener('loadingdone', changed);
      return () => {
        observer.disconnect();
        fonts?.removeEventListener('loadingdone', changed);
      };
    },
    observePresses(pressed) {
      // On the window, in the capture phase: F6 is stopped there on its way to the terminal.
      window.addEventListener('keydown', pressed, true);
      window.addEventListener('pointerdown', pressed, true);
      return () => {
        window.removeEventListener('keydown', pressed, true);
        window.removeEventListener('pointerdown', pressed, true);
      };
    },
    schedule: frameSchedule,
    clipboard: () => navigator.clipboard,
    mac: isMac(),
  };
}
