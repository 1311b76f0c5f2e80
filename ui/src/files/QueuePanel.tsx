import { Icon, IconButton, Segmented } from '../base';
import { formatSize, plural } from '../lib/format';
import { hostList } from '../store/hosts';
import { percentOf } from './batch';
import { objectsText } from './model';
import { clearFinished, progressText, useTabRows } from './queue';
import type { RememberedTransfer } from './types';
import type { JournalEntry } from './useJournal';
import type { Side } from './usePanes';

export type QueueView = 'queue' | 'history' | 'journal';

/** The bottom of the files tab: the tab's transfers, the remembered ones to repeat, and the
 *  journal of the panes' steps. */
export function QueuePanel({ tabId, view, setView, history, journal, clearJournal, sideLabel, cancel, repeat, repeatReason, forget }: {
  tabId: string;
  view: QueueView;
  setView: (v: QueueView) => void;
  history: RememberedTransfer[];
  journal: JournalEntry[];
  clearJournal: () => void;
  /** What a pane shows now, named as its journal lines say. */
  sideLabel: (side: Side) => string;
  cancel: (id: string) => void;
  repeat: (t: RememberedTransfer) => Promise<void>;
  repeatReason: (t: RememberedTransfer) => string | null;
  forget: (id: string) => void;
}) {
  const rows = useTabRows(tabId);
  const errors = journal.filter((j) => j.tone === 'err').length;
  return (
    <div className="files-queue">
      <div className="queue-head">
        <Segmented
          label="Очередь"
          value={view}
          onChange={setView}
          options={[
            { value: 'queue', label: 'Передачи' },
            { value: 'history', label: history.length ? `История ${history.length}` : 'История' },
            { value: 'journal', label: errors ? `Журнал ${errors}` : 'Журнал' },
          ]}
        />
        <span className="grow" />
        {view === 'queue' && rows.some((r) => r.state !== 'running') && (
          <button type="button" className="btn ghost small-btn" onClick={() => clearFinished(tabId)}>Очистить</button>
        )}
        {view === 'journal' && journal.length > 0 && (
          <button type="button" className="btn ghost small-btn" onClick={clearJournal}>Очистить</button>
        )}
      </div>
      <div className="queue-body">
        {view === 'queue' && (rows.length === 0 ? (
          <div className="queue-empty muted small">Перетащите файл или папку из одной панели в другую — они появятся здесь.</div>
        ) : rows.map((r) => (
          <div key={r.id} className={`queue-row ${r.state}`} data-transfer={r.name} data-state={r.state}>
            <Icon name={r.state === 'error' ? 'error' : r.state === 'skipped' ? 'block' : r.flow === 'upload' ? 'arrow_upward' : r.flow === 'download' ? 'arrow_downward' : 'sync_alt'} />
            <span className="queue-name ellipsis">{r.name}</span>
            <span className="queue-bar"><span style={{ width: `${r.state === 'done' ? 100 : percentOf(r)}%` }} /></span>
            <span className="queue-text small">
              {r.state === 'running' ? progressText(r) : r.state === 'done' ? `Готово · ${formatSize(r.transferred)}` : r.state === 'skipped' ? 'Пропущен: на приёмнике уже есть такой' : `Ошибка: ${r.message ?? ''}`}
            </span>
            {r.state === 'running' && <button type="button" className="btn ghost small-btn" onClick={() => cancel(r.id)}>Отменить</button>}
          </div>
        )))}
        {view === 'history' && (history.length === 0 ? (
          <div className="queue-empty muted small">Сюда попадёт каждый перенос — чтобы повторить его потом одной кнопкой, не выискивая те же папки заново.</div>
        ) : history.map((t) => (
          <div key={t.id} className="queue-row" data-history={t.names.join(',')}>
            <Icon name="history" />
            <span className="queue-name ellipsis">{t.names.length === 1 ? t.names[0] : objectsText(t.names.length)}</span>
            <span className="queue-text small grow ellipsis mono">{`${sideText(t.fromHostId, t.fromPath)} → ${sideText(t.toHostId, t.toPath)}`}</span>
            <span className="queue-text small">{historyWhen(t)}</span>
            <button type="button" className="btn ghost small-btn" disabled={!!repeatReason(t)} title={repeatReason(t) ?? undefined} onClick={() => void repeat(t)}>Повторить</button>
            <IconButton icon="close" label="Убрать из истории" className="icon-btn small" onClick={() => forget(t.id)} />
          </div>
        )))}
        {view === 'journal' && (journal.length === 0 ? (
          <div className="queue-empty muted small">Здесь видно каждый шаг панели: открылся ли сеанс, какую папку прочитали и чем ответил сервер, если не пустил.</div>
        ) : journal.map((j) => (
          <div key={j.id} className={`journal-row tone-${j.tone}`}>
            <span className="mono small muted">{j.at.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit' })}</span>
            <span className="small journal-side">{sideLabel(j.side)}</span>
            <span className="small grow">{j.text}</span>
          </div>
        )))}
      </div>
    </div>
  );
}

function sideText(hostId: string | undefined, path: string): string {
  if (!hostId) return path;
  const name = hostList().store.get().hosts.find((h) => h.id === hostId)?.name ?? hostId;
  return `${name}: ${path}`;
}

const historyFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });

function historyWhen(t: RememberedTransfer): string {
  const d = new Date(t.at);
  const when = Number.isNaN(d.getTime()) ? '' : historyFormat.format(d);
  return t.hits > 1 ? `${when} · ${t.hits} ${plural(t.hits, 'раз', 'раза', 'раз')}` : when;
}
