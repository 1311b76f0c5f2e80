import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../lib/errors';
import { KEYS, readKey, writeKey } from '../lib/storage';
import { Icon, Dialog, NotBuilt, useListKeys } from '../base';
import type { Snippet } from '../rpc/records';
import { useSelector } from '../store/store';
import { useHosts } from '../store/hosts';
import { commandParts, fillPlaceholders, placeholderNames } from '../lib/placeholders';
import { listHistory, remoteHistory } from './actions';
import { groupHistory, remoteGroup, type HistoryEntry, type HistoryGroup, type RemoteHistoryEntry } from './history';
import { catalogMatches, ownMatches, parseSideView, type CatalogHit, type SideRequest, type SideView } from './sidePanel';
import { TERMINAL_SLOTS, type TerminalOps } from './slots';

const VIEWS: readonly { id: SideView; title: string; icon: string }[] = [
  { id: 'assistant', title: 'Ассистент', icon: 'smart_toy' },
  { id: 'snippets', title: 'Сниппеты', icon: 'bolt' },
  { id: 'history', title: 'История', icon: 'history' },
];

const HINT_SAVE = 'Выделите команду в терминале и нажмите Ctrl+S — она сохранится сюда.';

/** The panel beside a terminal: the assistant, the snippets and the command history. */
export function SidePanel({ tabId, hostId, sessionId, ops, request, onRequestDone }: {
  tabId: string;
  hostId: string | null;
  sessionId: string | null;
  ops: TerminalOps;
  request: SideRequest | null;
  onRequestDone: () => void;
}) {
  const [view, setView] = useState<SideView>(() => parseSideView(readKey(KEYS.sideTab)));
  const [query, setQuery] = useState('');
  const [fill, setFill] = useState<Snippet | CatalogHit | null>(null);
  const [save, setSave] = useState<string | null>(null);
  const snippets = useSelector(TERMINAL_SLOTS.snippets, (s) => s.snippets);
  const tabKeys = useListKeys({ items: '[role="tab"]', orientation: 'horizontal', wrap: true, typeAhead: false });

  useEffect(() => {
    if (!request) return;
    // A request from the terminal shows the snippets without making them the stored choice.
    setView('snippets');
    if (request.kind === 'save') {
      setSave(request.command);
    } else {
      const s = TERMINAL_SLOTS.snippets.get().snippets.find((x) => x.id === request.snippetId);
      if (s) setFill(s);
    }
    onRequestDone();
  }, [request, onRequestDone]);

  const choose = (v: SideView) => {
    setView(v);
    writeKey(KEYS.sideTab, v);
  };

  const pick = (item: { command: string } & (Snippet | CatalogHit)) => {
    if (placeholderNames(item.command).length > 0) setFill(item);
    else ops.insert(item.command);
  };

  const Assistant = TERMINAL_SLOTS.assistant;
  const SnippetForm = TERMINAL_SLOTS.snippetForm;
  return (
    <aside className="term-side" data-view={view} data-region="side" aria-label="Сниппеты и история">
      <div className="term-side-tabs" role="tablist" onKeyDown={tabKeys}>
        {VIEWS.map((v) => (
          <button key={v.id} type="button" role="tab" aria-selected={view === v.id} tabIndex={view === v.id ? 0 : -1} className={`term-side-tab${view === v.id ? ' shown' : ''}`} onClick={() => choose(v.id)}>
            <Icon name={v.icon} fill={view === v.id} />
            <span>{v.title}</span>
          </button>
        ))}
      </div>
      {view === 'assistant' ? (
        Assistant ? <Assistant tabId={tabId} hostId={hostId} ops={ops} /> : <NotBuilt what="Ассистент" icon="smart_toy" />
      ) : (
        <>
          <div className="term-side-search">
            <Icon name="search" />
            <input className="input" placeholder={view === 'history' ? 'Поиск по истории' : 'Поиск по сниппетам'} value={query} onChange={(e) => setQuery(e.target.value)} />
          </div>
          {view === 'snippets' ? (
            <SnippetList snippets={snippets} query={query} onPick={pick} />
          ) : (
            <HistoryList hostId={hostId} sessionId={sessionId} query={query} onPick={(c) => ops.insert(c)} />
          )}
        </>
      )}
      {fill && (
        <FillForm
          command={fill.command}
          title={fill.title}
          onClose={() => setFill(null)}
          onInsert={(text) => {
            setFill(null);
            ops.insert(text);
          }}
        />
      )}
      {save !== null && SnippetForm && <SnippetForm seed={{ command: save }} onClose={() => setSave(null)} />}
    </aside>
  );
}

function CommandText({ command }: { command: string }) {
  return (
    <span className="mono term-side-command">
      {commandParts(command).map((p, i) => (p.placeholder ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </span>
  );
}

function SnippetList({ snippets, query, onPick }: {
  snippets: readonly Snippet[];
  query: string;
  onPick: (item: Snippet | CatalogHit) => void;
}) {
  const own = useMemo(() => ownMatches(snippets, query), [snippets, query]);
  const hits = useMemo(() => catalogMatches(TERMINAL_SLOTS.catalog, snippets, query), [snippets, query]);
  const q = query.trim();
  const nothing = own.length === 0 && hits.length === 0;
  const keys = useListKeys({ items: '.term-side-item' });
  return (
    <div className="term-side-list" onKeyDown={keys}>
      {own.map((s) => (
        <button key={s.id} type="button" className="term-side-item" title={s.command} onClick={() => onPick(s)}>
          <span className="term-side-item-head">
            <span className="term-side-item-title">{s.title}</span>
            {typeof s.hotkey === 'number' && <span className="term-kbd">Alt+{s.hotkey}</span>}
          </span>
          <CommandText command={s.command} />
        </button>
      ))}
      {hits.length > 0 && (
        <>
          <div className="term-side-group">Готовые команды</div>
          {hits.map((h) => (
            <button key={h.id} type="button" className="term-side-item" title={h.command} onClick={() => onPick(h)}>
              <span className="term-side-item-head">
                <span className="term-side-item-title">{h.title}</span>
                {h.pack && <span className="muted small">{h.pack}</span>}
              </span>
              <CommandText command={h.command} />
            </button>
          ))}
        </>
      )}
      {nothing ? (
        <div className="term-side-empty muted">
          {q ? `По запросу «${q}» ничего не нашлось.` : `Сниппетов пока нет. ${HINT_SAVE}`}
        </div>
      ) : (
        <div className="term-side-note muted small">{HINT_SAVE}</div>
      )}
    </div>
  );
}

function HistoryList({ hostId, sessionId, query, onPick }: {
  hostId: string | null;
  sessionId: string | null;
  query: string;
  onPick: (command: string) => void;
}) {
  const hosts = useHosts((s) => s.hosts);
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [remote, setRemote] = useState<RemoteHistoryEntry[]>([]);
  const [remoteError, setRemoteError] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const loads = useRef(0);

  useEffect(() => {
    const q = query.trim();
    const mine = ++loads.current;
    const timer = setTimeout(() => {
      listHistory(q ? { limit: 300, query: q } : { limit: 300 }).then(
        (list) => mine === loads.current && setEntries(Array.isArray(list) ? list : []),
        () => mine === loads.current && setEntries([]),
      );
    }, 180);
    return () => clearTimeout(timer);
  }, [query, refresh]);

  useEffect(() => {
    setRemote([]);
    setRemoteError(null);
    if (hostId === null || !sessionId) return;
    let live = true;
    remoteHistory({ sessionId, limit: 500 }).then(
      (list) => live && setRemote(Array.isArray(list) ? list : []),
      (err) => live && setRemoteError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [hostId, sessionId, refresh]);

  const groups: HistoryGroup[] = useMemo(() => {
    const own = groupHistory(entries ?? [], hosts, new Date());
    const host = remoteGroup(remote, query);
    return host ? [...own, host] : own;
  }, [entries, remote, hosts, query]);
  const q = query.trim();
  const keys = useListKeys({ items: '.term-side-item' });
  return (
    <div className="term-side-list" onKeyDown={keys}>
      <div className="term-side-bar">
        <button type="button" className="btn ghost small" title="Обновить" onClick={() => setRefresh((n) => n + 1)}>
          <Icon name="refresh" />
          <span>Обновить</span>
        </button>
      </div>
      {groups.map((g) => (
        <div key={g.key} className="term-side-section">
          <div className="term-side-group">{g.title}</div>
          {g.items.map((item) => (
            <button key={item.key} type="button" className="term-side-item history" title={item.command} onClick={() => onPick(item.command)}>
              <span className="mono term-side-command">{item.command}</span>
              <span className="muted small">{item.time}</span>
            </button>
          ))}
        </div>
      ))}
      {remoteError && <div className="alert">{`Историю оболочки прочитать не вышло: ${remoteError}`}</div>}
      {entries !== null && groups.length === 0 && (
        <div className="term-side-empty muted">
          {q ? `По запросу «${q}» ничего не нашлось.` : 'История пуста. Наберите команду в терминале — она попадёт сюда.'}
        </div>
      )}
      <div className="term-side-note muted small">Своя история хранится локально и шифруется.</div>
    </div>
  );
}

/** Asks the values of a command's placeholders and inserts the filled command. */
export function FillForm({ command, title, onClose, onInsert }: {
  command: string;
  title: string;
  onClose: () => void;
  onInsert: (text: string) => void;
}) {
  const names = useMemo(() => placeholderNames(command), [command]);
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(names.map((n) => [n, ''])));
  const ready = names.every((n) => (values[n] ?? '').trim() !== '');
  // Placeholders not filled in yet stay visible in the preview.
  const filled = fillPlaceholders(command, Object.fromEntries(Object.entries(values).filter(([, v]) => v !== '')));
  const insert = () => {
    if (ready) onInsert(filled);
  };
  return (
    <Dialog
      title={title}
      onClose={onClose}
      width={480}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary" disabled={!ready} onClick={insert}>Вставить</button>
        </>
      }
    >
      <div className="stack">
        {names.map((name, i) => (
          <label key={name} className="field">
            <span className="field-label">{name}</span>
            <input
              className="input mono"
              autoFocus={i === 0}
              spellCheck={false}
              value={values[name] ?? ''}
              onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') insert();
              }}
            />
          </label>
        ))}
        <div className="term-fill-preview mono">{filled}</div>
      </div>
    </Dialog>
  );
}
