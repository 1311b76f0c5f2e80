import { useEffect, useRef, useState } from 'react';
import { Icon } from '../base';
import { app, type TerminalTab } from '../store';
import { changedKey } from '../lib/errors';
import { ChangedKeyNote } from '../base/ChangedKeyNote';
import { useSelector } from '../store/store';
import type { TerminalController } from './controller';

const STATE_LABELS = { ready: 'Подключён', connecting: 'Подключение', error: 'Ошибка', closed: 'Закрыт' } as const;
export const NOT_READY = 'Сессия не готова';
export const HOST_GONE = 'Хост удалён';

/** The head of a terminal tab: title, address, state and the tab's buttons. */
export function TerminalHead({ tab, subtitle, hostKnown, side, onFind, onSide, onReconnect, onFilesHere, onClose }: {
  tab: TerminalTab;
  subtitle: string;
  /** The tab's host is still in the list. */
  hostKnown: boolean;
  /** The side panel is shown. */
  side: boolean;
  onFind: () => void;
  onSide: () => void;
  onReconnect: () => void;
  onFilesHere: () => void;
  onClose: () => void;
}) {
  const isLocal = tab.hostId === null;
  const ready = tab.state === 'ready';
  return (
    <header className="term-head" data-region="head">
      <div className="term-head-title">
        <div className="term-title">{tab.title}</div>
        <div className="term-sub mono">{subtitle}</div>
      </div>
      <span className={`term-state term-state-${tab.state}`} title={tab.state === 'error' ? (tab.error ?? undefined) : undefined}>
        <span className="dot" />
        {STATE_LABELS[tab.state]}
      </span>
      <div className="grow" />
      <button type="button" className="btn ghost term-btn" title="Поиск" aria-label="Поиск" onClick={onFind}>
        <Icon name="search" />
      </button>
      <button
        type="button"
        className="btn ghost term-btn"
        title={side ? 'Скрыть панель' : 'Сниппеты и история'}
        aria-label={side ? 'Скрыть панель' : 'Сниппеты и история'}
        onClick={onSide}
      >
        <Icon name={side ? 'right_panel_close' : 'right_panel_open'} />
      </button>
      <button
        type="button"
        className="btn ghost term-btn"
        title={isLocal ? 'Перезапустить оболочку' : 'Переподключить'}
        aria-label={isLocal ? 'Перезапустить оболочку' : 'Переподключить'}
        onClick={onReconnect}
      >
        <Icon name="refresh" />
      </button>
      {!isLocal && (
        <button
          type="button"
          className="btn ghost term-btn"
          title={!hostKnown ? HOST_GONE : ready ? 'Открыть FTP в этой папке' : NOT_READY}
          aria-label="Открыть FTP в этой папке"
          disabled={!hostKnown || !ready}
          onClick={onFilesHere}
        >
          <Icon name="folder_open" />
        </button>
      )}
      <button type="button" className="btn ghost term-btn" title="Закрыть вкладку" aria-label="Закрыть вкладку" onClick={onClose}>
        <Icon name="close" />
      </button>
    </header>
  );
}

/** The bar over a terminal whose shell failed or ended, with the way to start it again. */
export function TerminalBar({ tab, onReconnect }: { tab: TerminalTab; onReconnect: () => void }) {
  const isLocal = tab.hostId === null;
  const key = tab.state === 'error' ? changedKey(tab.error) : null;
  if (key) {
    return (
      <div className="term-bar term-bar-key" role="alert">
        <Icon name="gpp_bad" />
        <span className="grow term-bar-text"><ChangedKeyNote k={key} /></span>
        <button type="button" className="btn" onClick={() => app.show('hosts')}>К хостам</button>
      </div>
    );
  }
  const bar = tab.state === 'error'
    ? { text: tab.error || 'Не удалось подключиться', button: 'Повторить' }
    : tab.state === 'closed'
      ? isLocal
        ? { text: 'Оболочка завершена', button: 'Перезапустить' }
        : { text: 'Соединение прервано', button: 'Переподключить' }
      : null;
  if (!bar) return null;
  return (
    <div className="term-bar" role="alert">
      <Icon name={tab.state === 'error' ? 'error' : 'link_off'} />
      <span className="grow term-bar-text">{bar.text}</span>
      <button type="button" className="btn" onClick={onReconnect}>{bar.button}</button>
    </div>
  );
}

/** Search in the terminal's output; shown while the controller has it open. */
export function SearchBar({ controller }: { controller: TerminalController }) {
  const search = useSelector(controller.view, (s) => s.search);
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);

  // Every ask to search (the button, the hotkey) puts the keys into the field.
  useEffect(() => {
    if (!search.open) return;
    const id = requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
    return () => cancelAnimationFrame(id);
  }, [search.open, search.asks]);

  if (!search.open) return null;
  return (
    <div className="term-search">
      <Icon name="search" />
      <input
        ref={input}
        className="input"
        placeholder="Найти в выводе"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            controller.find(text, e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            controller.closeSearch();
          }
        }}
      />
      <button type="button" className="btn ghost" title="Предыдущее" aria-label="Предыдущее" onClick={() => controller.find(text, true)}>
        <Icon name="keyboard_arrow_up" />
      </button>
      <button type="button" className="btn ghost" title="Следующее" aria-label="Следующее" onClick={() => controller.find(text, false)}>
        <Icon name="keyboard_arrow_down" />
      </button>
      <button type="button" className="btn ghost" onClick={() => controller.closeSearch()}>Закрыть</button>
    </div>
  );
}
