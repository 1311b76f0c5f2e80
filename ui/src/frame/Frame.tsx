import { useEffect } from 'react';
import { app, useApp, shallowEqual } from '../store';
import type { Tab } from '../store';
import { isDesktop, isMac } from '../rpc/bridge';
import { Icon, installFocusKeeper, installRegionKeys, MenuButton, useListKeys, type MenuEntry } from '../base';
import { WindowButtons, useWindowDrag } from './windowChrome';
import { installHotkeys } from './hotkeyListener';
import { tabControls } from '../base/tabControls';
import { tabLabels } from './tabLabels';
import { SECTIONS, TAB_VIEWS, TABS_BAR_START } from './views';
import { useHosts } from '../hosts/area';
import { StatusTransfers } from '../files/StatusTransfers';

const NOT_HERE = 'Ядро работает не на этой машине, а открывать оболочку и файлы оно умеет только на своей';

/** The signed-in application: tabs bar, rail, stage and status bar. */
export function Frame() {
  // The keeper first: its listener forgets where an earlier action sent the focus before a
  // hotkey says where this one sends it.
  useEffect(() => installFocusKeeper(), []);
  useEffect(() => installHotkeys(app, isMac()), []);
  // F6 moves between the window's parts; a full-screen program in the shown terminal keeps it.
  useEffect(() => installRegionKeys(() => {
    const view = app.store.get().view;
    return view.kind === 'tab' && !!tabControls(view.tabId)?.altScreen?.();
  }), []);
  return (
    <div className="frame">
      <TabsBar />
      <div className="frame-main">
        <Rail />
        <Stage />
      </div>
      <StatusBar />
    </div>
  );
}

function tabIcon(tab: Tab): string {
  if (tab.kind === 'files') return 'folder_open';
  return tab.hostId === null ? 'computer' : 'terminal';
}

function TabsBar() {
  const tabs = useApp((s) => s.tabs);
  const view = useApp((s) => s.view);
  const localFs = useApp((s) => s.localFsAvailable);
  const drag = useWindowDrag();
  const tabKeys = useListKeys({ items: '[role="tab"]', orientation: 'horizontal', typeAhead: false });
  const Start = TABS_BAR_START;
  const anyShown = tabs.some((t) => view.kind === 'tab' && view.tabId === t.id);
  const labels = tabLabels(tabs);
  const entries: MenuEntry[] = [
    { icon: 'dns', label: 'Подключиться к хосту…', run: () => app.show('hosts') },
    { icon: 'terminal', label: 'Терминал этого компьютера', disabled: localFs ? false : NOT_HERE, run: () => app.openLocalTerminal() },
    { icon: 'folder_open', label: 'Файлы этого компьютера', disabled: localFs ? false : NOT_HERE, run: () => app.openLocalFiles() },
  ];
  return (
    <header className={`tabsbar${isDesktop() ? ' desktop' : ''}`} data-region="tabs" {...drag}>
      <Start />
      <div className="tabs" role="tablist" aria-label="Вкладки" onKeyDown={tabKeys}>
        {tabs.map((t, i) => {
          const shown = view.kind === 'tab' && view.tabId === t.id;
          const state = t.kind === 'terminal' ? t.state : 'ready';
          return (
            <div
              key={t.id}
              role="tab"
              // One Tab stop for the row of tabs: the arrows go along it.
              tabIndex={shown || (!anyShown && i === 0) ? 0 : -1}
              aria-selected={shown}
              className={`tab${shown ? ' shown' : ''}`}
              data-state={state}
              title={labels.get(t.id)}
              onClick={() => app.focusTab(t.id)}
              onMouseDown={(e) => {
                if (e.button === 1) e.preventDefault();
              }}
              onAuxClick={(e) => {
                if (e.button === 1) app.closeTab(t.id);
              }}
              onKeyDown={(e) => {
                // Keys on the close button inside belong to that button.
                if (e.target !== e.currentTarget) return;
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  app.focusTab(t.id);
                } else if (e.key === 'Delete') {
                  e.preventDefault();
                  // The focus stays in the row: on the tab that takes this one's place.
                  const row = e.currentTarget.parentElement;
                  app.closeTab(t.id);
                  requestAnimationFrame(() => {
                    const next = row?.querySelector<HTMLElement>('[role="tab"][tabindex="0"]') ?? row?.querySelector<HTMLElement>('[role="tab"]');
                    next?.focus();
                  });
                }
              }}
            >
              <Icon name={tabIcon(t)} className="tab-icon" />
              <span className="tab-title">{labels.get(t.id)}</span>
              <button
                type="button"
                className="tab-close"
                tabIndex={-1}
                title="Закрыть вкладку"
                aria-label="Закрыть вкладку"
                onClick={(e) => {
                  e.stopPropagation();
                  app.closeTab(t.id);
                }}
              >
                <Icon name="close" />
              </button>
            </div>
          );
        })}
        <MenuButton entries={entries} className="newtab" label="Новая сессия">
          <Icon name="add" />
          <span>Новая сессия</span>
        </MenuButton>
      </div>
      <div className="grow drag-space" />
      <ChannelChip />
      <WindowButtons />
    </header>
  );
}

function ChannelChip() {
  const { status, provider } = useApp((s) => ({ status: s.status, provider: s.provider }), shallowEqual);
  let text: string;
  let tone: string;
  if (status === 'open') {
    text = provider?.kind === 'local' ? 'Локально' : (provider?.label ?? '');
    tone = 'ok';
  } else if (status === 'connecting') {
    text = 'Подключение';
    tone = 'wait';
  } else {
    text = 'Нет связи с ядром';
    tone = 'bad';
  }
  return (
    <div className={`chip chip-${tone}`} data-status={status} title={provider ? `Провайдер: ${provider.label}` : undefined}>
      <span className="dot" />
      <span>{text}</span>
    </div>
  );
}

function Rail() {
  const view = useApp((s) => s.view);
  const top = SECTIONS.filter((s) => s.id !== 'settings');
  const settings = SECTIONS.find((s) => s.id === 'settings');
  const keys = useListKeys();
  const item = (s: (typeof SECTIONS)[number]) => {
    const shown = view.kind === 'section' && view.section === s.id;
    return (
      <button
        key={s.id}
        type="button"
        className={`rail-item${shown ? ' shown' : ''}`}
        disabled={s.unfinished}
        title={s.unfinished ? `${s.title} — раздел ещё не реализован` : s.title}
        aria-label={s.title}
        aria-current={shown ? 'page' : undefined}
        onClick={() => app.show(s.id)}
      >
        <Icon name={s.icon} fill={shown} />
        <span className="rail-label">{s.title}</span>
      </button>
    );
  };
  return (
    <nav className="rail" data-region="rail" aria-label="Разделы" onKeyDown={keys}>
      {top.map(item)}
      <div className="grow" />
      {settings && item(settings)}
    </nav>
  );
}

function Stage() {
  const view = useApp((s) => s.view);
  const tabs = useApp((s) => s.tabs);
  const section = view.kind === 'section' ? SECTIONS.find((s) => s.id === view.section) : undefined;
  const Section = section?.component;
  return (
    <main className="stage">
      {Section && (
        <div className="stage-view" key={section.id}>
          <Section />
        </div>
      )}
      {tabs.map((t) => {
        const shown = view.kind === 'tab' && view.tabId === t.id;
        return (
          <div key={t.id} className="stage-view" hidden={!shown} data-tab={t.id}>
            {t.kind === 'terminal' ? <TAB_VIEWS.terminal tab={t} active={shown} /> : <TAB_VIEWS.files tab={t} active={shown} />}
          </div>
        );
      })}
    </main>
  );
}

function StatusBar() {
  const provider = useApp((s) => s.provider);
  const hosts = useHosts((s) => s.hosts.length);
  const live = useApp((s) => s.tabs.filter((t) => t.kind === 'terminal' && t.state === 'ready').length);
  const localFs = useApp((s) => s.localFsAvailable);
  const user = useApp((s) => s.user);
  return (
    <footer className="statusbar">
      <span className="status-item">
        <Icon name={provider?.kind === 'local' ? 'computer' : 'dns'} />
        {provider ? provider.label : 'Провайдер не выбран'}
      </span>
      <span className="status-item">{hosts ? `Хостов: ${hosts}` : 'Хостов нет'}</span>
      <span className="status-item">{live ? `Живых сессий: ${live}` : 'Сессий нет'}</span>
      {isDesktop() && <span className="status-item">{localFs ? 'Локальные файлы доступны' : 'Локальные файлы недоступны'}</span>}
      <StatusTransfers />
      <span className="grow" />
      {user && user.id !== 'local' && (
        <span className="status-item">
          <Icon name="person" />
          {user.username}
        </span>
      )}
    </footer>
  );
}
