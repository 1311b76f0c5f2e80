import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon, type ISearchOptions } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import '@xterm/xterm/css/xterm.css';
import './terminal.css';
import { app, useApp } from '../store';
import type { TerminalTab } from '../store';
import { rpc } from '../rpc';
import { isMac } from '../rpc/bridge';
import { Icon, ContextMenu, type MenuEntry } from '../base';
import { registerTabControls } from '../frame/tabControls';
import type { TabViewProps } from '../frame/views';
import { addressLine } from '../hosts/model';
import { hostActions } from '../hosts/hostActions';
import { placeholderNames } from '../snippets/placeholders';
import { ShellSession } from './session';
import { ResizeGate, frameSchedule } from './resize';
import { buildTheme, mix } from './theme';
import { keyIntent } from './keys';
import { moveFocus, selectionSpan, type Cell } from './selection';
import { openOutside } from './links';
import { SignInPrompt } from './SignInPrompt';
import { SidePanel } from './SidePanel';
import type { SideRequest } from './sidePanel';
import type { TerminalOps } from './slots';

const STATE_LABELS = { ready: 'Подключён', connecting: 'Подключение', error: 'Ошибка', closed: 'Закрыт' } as const;
const NOT_READY = 'Сессия не готова';
const HOST_GONE = 'Хост удалён';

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

interface Live {
  term: Terminal;
  session: ShellSession;
  search: SearchAddon;
  gate: ResizeGate;
}

/** A terminal tab: header, error bar, search bar, the terminal itself and its side panel. */
export function TerminalTabView({ tab, active }: TabViewProps<TerminalTab>) {
  const screenRef = useRef<HTMLDivElement>(null);
  const liveRef = useRef<Live | null>(null);
  const activeRef = useRef(active);
  const searchInput = useRef<HTMLInputElement>(null);
  const host = useApp((s) => (tab.hostId === null ? null : (s.hosts.find((h) => h.id === tab.hostId) ?? null)));
  const hostRef = useRef(host);
  hostRef.current = host;
  const [sideShown, setSideShown] = useState(true);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [prompt, setPrompt] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; selection: boolean } | null>(null);
  const [request, setRequest] = useState<SideRequest | null>(null);

  const openSearch = useCallback(() => {
    setSearchOpen(true);
    requestAnimationFrame(() => {
      searchInput.current?.focus();
      searchInput.current?.select();
    });
  }, []);

  const askSide = useCallback((r: SideRequest) => {
    setSideShown(true);
    setRequest(r);
  }, []);
  const requestDone = useCallback(() => setRequest(null), []);

  useEffect(() => {
    const screen = screenRef.current;
    if (!screen) return;
    const term = new Terminal({
      cursorBlink: true,
      scrollback: 10_000,
      convertEol: false,
      allowProposedApi: true,
      ...widgetLook(),
    });
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(
      new WebLinksAddon((ev, uri) => {
        ev.preventDefault();
        openOutside(uri);
      }, {
        hover: (_ev, text) => setHint(text),
        leave: () => setHint(null),
      }),
    );
    term.open(screen);

    const session = new ShellSession(term, rpc, {
      hostId: tab.hostId,
      cwd: tab.cwd,
      tab: () => app.store.get().tabs.find((t): t is TerminalTab => t.id === tab.id && t.kind === 'terminal'),
      patch: (fields) => app.patchTerminal(tab.id, fields),
      askSignIn: () => setPrompt(true),
      starting: () => {
        setPrompt(false);
        gate.setKnown({ cols: term.cols, rows: term.rows });
      },
      opened: () => {
        // The grid may have changed while the shell was being opened.
        gate.flush();
        term.focus();
      },
    });
    const gate = new ResizeGate(
      () => {
        const d = fit.proposeDimensions();
        if (!d || !Number.isFinite(d.cols) || !Number.isFinite(d.rows) || d.cols <= 0 || d.rows <= 0) return null;
        if (d.cols !== term.cols || d.rows !== term.rows) term.resize(d.cols, d.rows);
        return { cols: term.cols, rows: term.rows };
      },
      (size) => {
        if (!session.sessionId) return false;
        session.resize(size.cols, size.rows);
        return true;
      },
      frameSchedule,
    );
    liveRef.current = { term, session, search, gate };

    // Keyboard selection: anchored at the cursor by the first Shift+arrow after typing.
    let anchor: Cell | null = null;
    let focus: Cell | null = null;
    let swallowed: string | null = null;
    const mac = isMac();
    term.onData((data) => {
      anchor = null;
      session.typed(data);
    });
    term.onBinary((data) => session.typedBinary(data));
    term.attachCustomKeyEventHandler((ev) => {
      if (ev.type !== 'keydown') {
        // The rest of a key press whose key-down was taken stays away from the shell too.
        if (swallowed !== null && ev.code === swallowed) {
          if (ev.type === 'keyup') swallowed = null;
          return false;
        }
        return true;
      }
      swallowed = null;
      const intent = keyIntent(ev, mac);
      if (!intent) return true;
      let take = true;
      let native = false;
      switch (intent.kind) {
        case 'paste':
          // The widget leaves the key alone and the browser's own paste follows, which the
          // paste listener below sends; no clipboard permission is needed that way.
          native = true;
          break;
        case 'copy':
          if (term.hasSelection()) void navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
          else take = false;
          break;
        case 'snippet': {
          const s = app.store.get().snippets.find((x) => x.hotkey === intent.digit);
          if (!s) take = false;
          else if (placeholderNames(s.command).length > 0) askSide({ kind: 'fill', snippetId: s.id });
          else session.insert(s.command);
          break;
        }
        case 'save': {
          const text = term.getSelection().trim();
          if (text) askSide({ kind: 'save', command: text });
          else take = false;
          break;
        }
        case 'select': {
          const buf = term.buffer.active;
          if (!anchor || !focus) {
            anchor = { row: buf.baseY + buf.cursorY, col: buf.cursorX };
            focus = anchor;
          }
          focus = moveFocus(focus, intent.dir, { cols: term.cols, lastRow: buf.baseY + term.rows - 1 });
          const span = selectionSpan(anchor, focus, term.cols);
          if (span) term.select(span.col, span.row, span.length);
          else term.clearSelection();
          break;
        }
      }
      if (take) {
        if (!native) ev.preventDefault();
        swallowed = ev.code;
      }
      return !take;
    });

    // Every paste, whichever way it comes, goes through the session, which brackets it
    // safely and keeps it out of the history.
    const onPaste = (ev: ClipboardEvent) => {
      ev.preventDefault();
      ev.stopPropagation();
      const text = ev.clipboardData?.getData('text/plain') ?? '';
      if (text) session.paste(text);
    };
    screen.addEventListener('paste', onPaste, true);

    const observer = new ResizeObserver((entries) => {
      const r = entries[entries.length - 1]?.contentRect;
      if (r) gate.request(r.width, r.height);
    });
    observer.observe(screen);

    // A new theme or font size arrives as new variables on the root element.
    const restyle = new MutationObserver(() => {
      const look = widgetLook();
      term.options.theme = look.theme;
      term.options.fontFamily = look.fontFamily;
      term.options.fontSize = look.fontSize;
      gate.flush();
    });
    restyle.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'style', 'class'] });

    const unregister = registerTabControls(tab.id, {
      altScreen: () => term.buffer.active.type === 'alternate',
      find: openSearch,
      clear: () => {
        term.clear();
        term.focus();
      },
    });
    const unStatus = rpc.onStatus((s) => {
      if (s === 'closed') session.lost();
    });
    const onVisible = () => {
      if (document.visibilityState === 'visible' && activeRef.current) session.resume();
    };
    document.addEventListener('visibilitychange', onVisible);

    gate.flush();
    session.open();

    return () => {
      document.removeEventListener('visibilitychange', onVisible);
      unStatus();
      unregister();
      restyle.disconnect();
      observer.disconnect();
      screen.removeEventListener('paste', onPaste, true);
      gate.dispose();
      session.dispose();
      term.dispose();
      liveRef.current = null;
    };
    // The tab's shell lives as long as the tab; its host and folder never change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.id]);

  useEffect(() => {
    activeRef.current = active;
    const live = liveRef.current;
    if (!active || !live) return;
    // A hidden tab could not be measured; now it can.
    const id = requestAnimationFrame(() => {
      live.gate.flush();
      live.term.focus();
    });
    live.session.resume();
    return () => cancelAnimationFrame(id);
  }, [active]);

  const ops: TerminalOps = useMemo(() => ({
    run: (command: string) => {
      const live = liveRef.current;
      return live ? live.session.run(command) : Promise.reject(new Error('терминал не подключён'));
    },
    tail: (n: number) => liveRef.current?.session.tail(n) ?? '',
    insert: (text: string) => {
      const live = liveRef.current;
      if (!live) return;
      live.session.insert(text);
      live.term.focus();
    },
  }), []);

  const reconnect = () => liveRef.current?.session.reconnect();
  const isLocal = tab.hostId === null;
  const ready = tab.state === 'ready';

  const openFilesHere = async () => {
    const h = hostRef.current;
    if (!h) return;
    let folder: string | null = null;
    try {
      folder = (await ops.run('pwd')).split('\n')[0]?.trim() || null;
    } catch {
      folder = null;
    }
    app.openFiles(h, folder);
  };

  const closeSearch = () => {
    setSearchOpen(false);
    const live = liveRef.current;
    live?.search.clearDecorations();
    live?.term.clearSelection();
    live?.term.focus();
  };

  const find = (back: boolean) => {
    const live = liveRef.current;
    if (!live || !searchText) return;
    if (back) live.search.findPrevious(searchText, searchOptions());
    else live.search.findNext(searchText, searchOptions());
  };

  const menuEntries: MenuEntry[] = menu
    ? [
        {
          icon: 'content_copy',
          label: 'Копировать',
          disabled: menu.selection ? false : 'Ничего не выделено',
          run: () => {
            const text = liveRef.current?.term.getSelection() ?? '';
            if (text) void navigator.clipboard?.writeText(text).catch(() => {});
          },
        },
        {
          icon: 'content_paste',
          label: 'Вставить',
          disabled: ready ? false : NOT_READY,
          run: () => {
            void navigator.clipboard?.readText().then((text) => {
              if (text) liveRef.current?.session.paste(text);
            }, () => {});
          },
        },
        ...(isLocal
          ? []
          : ([
              'separator',
              { icon: 'folder_open', label: 'Открыть FTP здесь', disabled: !host ? HOST_GONE : ready ? false : NOT_READY, run: () => void openFilesHere() },
            ] as MenuEntry[])),
      ]
    : [];

  const subtitle = isLocal ? 'оболочка этой машины' : host ? addressLine(host) : 'хост удалён';
  const bar = tab.state === 'error'
    ? { text: tab.error || 'Не удалось подключиться', button: 'Повторить' }
    : tab.state === 'closed'
      ? isLocal
        ? { text: 'Оболочка завершена', button: 'Перезапустить' }
        : { text: 'Соединение прервано', button: 'Переподключить' }
      : null;

  return (
    <div className="term-tab" data-state={tab.state}>
      <div className="term-main">
        <header className="term-head">
          <div className="term-head-title">
            <div className="term-title">{tab.title}</div>
            <div className="term-sub mono">{subtitle}</div>
          </div>
          <span className={`term-state term-state-${tab.state}`} title={tab.state === 'error' ? (tab.error ?? undefined) : undefined}>
            <span className="dot" />
            {STATE_LABELS[tab.state]}
          </span>
          <div className="grow" />
          <button type="button" className="btn ghost term-btn" title="Поиск" aria-label="Поиск" onClick={openSearch}>
            <Icon name="search" />
          </button>
          <button
            type="button"
            className="btn ghost term-btn"
            title={sideShown ? 'Скрыть панель' : 'Сниппеты и история'}
            aria-label={sideShown ? 'Скрыть панель' : 'Сниппеты и история'}
            onClick={() => setSideShown((s) => !s)}
          >
            <Icon name={sideShown ? 'right_panel_close' : 'right_panel_open'} />
          </button>
          <button
            type="button"
            className="btn ghost term-btn"
            title={isLocal ? 'Перезапустить оболочку' : 'Переподключить'}
            aria-label={isLocal ? 'Перезапустить оболочку' : 'Переподключить'}
            onClick={reconnect}
          >
            <Icon name="refresh" />
          </button>
          {!isLocal && (
            <button
              type="button"
              className="btn ghost term-btn"
              title={!host ? HOST_GONE : ready ? 'Открыть FTP в этой папке' : NOT_READY}
              aria-label="Открыть FTP в этой папке"
              disabled={!host || !ready}
              onClick={() => void openFilesHere()}
            >
              <Icon name="folder_open" />
            </button>
          )}
          <button type="button" className="btn ghost term-btn" title="Закрыть вкладку" aria-label="Закрыть вкладку" onClick={() => app.closeTab(tab.id)}>
            <Icon name="close" />
          </button>
        </header>
        {bar && (
          <div className="term-bar" role="alert">
            <Icon name={tab.state === 'error' ? 'error' : 'link_off'} />
            <span className="grow term-bar-text">{bar.text}</span>
            <button type="button" className="btn" onClick={reconnect}>{bar.button}</button>
          </div>
        )}
        {searchOpen && (
          <div className="term-search">
            <Icon name="search" />
            <input
              ref={searchInput}
              className="input"
              placeholder="Найти в выводе"
              value={searchText}
              onChange={(e) => setSearchText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  find(e.shiftKey);
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  closeSearch();
                }
              }}
            />
            <button type="button" className="btn ghost" title="Предыдущее" aria-label="Предыдущее" onClick={() => find(true)}>
              <Icon name="keyboard_arrow_up" />
            </button>
            <button type="button" className="btn ghost" title="Следующее" aria-label="Следующее" onClick={() => find(false)}>
              <Icon name="keyboard_arrow_down" />
            </button>
            <button type="button" className="btn ghost" onClick={closeSearch}>Закрыть</button>
          </div>
        )}
        <div
          className="term-screen"
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, selection: liveRef.current?.term.hasSelection() ?? false });
          }}
        >
          <div ref={screenRef} className="term-xterm" data-tab={tab.id} />
          {hint && <div className="term-link-hint mono">{hint}</div>}
        </div>
      </div>
      {sideShown && (
        <SidePanel
          tabId={tab.id}
          hostId={tab.hostId}
          sessionId={tab.sessionId}
          ops={ops}
          request={request}
          onRequestDone={requestDone}
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries} onClose={() => setMenu(null)} />}
      {prompt && (
        <SignInPrompt
          hostName={host?.name ?? tab.title}
          hostUser={host?.username}
          onCancel={() => setPrompt(false)}
          onOnce={(pair) => {
            setPrompt(false);
            liveRef.current?.session.signInOnce(pair);
          }}
          onSave={async (pair) => {
            if (tab.hostId === null) return;
            await hostActions.saveHostPassword(tab.hostId, pair.username, pair.password);
            setPrompt(false);
            liveRef.current?.session.signedInSaved();
          }}
        />
      )}
    </div>
  );
}
