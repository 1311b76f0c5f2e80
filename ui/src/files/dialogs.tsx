import { useEffect, useState } from 'react';
import { Dialog, Field, Icon, useAction, MenuButton, busyControl } from '../base';
import { errorText } from '../lib/errors';
import { entryTime, initialMode, octalDigits, octalText, permBit, permsTitle, rwxText, toggleBit } from './model';
import { conflictQuestion, SCOPE_LABELS, scopesFor, type Conflict, type ConflictDecision, type ConflictScope } from './batch';
import type { FileEntry } from './types';
import { formatSize } from '../lib/format';

// The pane's and the tab's dialogs: permissions, the image viewer and the conflict question.

const WHO = ['Владелец', 'Группа', 'Остальные'] as const;
const WHAT = [['r', 'Чтение'], ['w', 'Запись'], ['x', 'Запуск']] as const;

export function PermissionsDialog({ entries, onClose, apply }: {
  entries: readonly FileEntry[];
  onClose: () => void;
  apply: (mode: number) => Promise<boolean>;
}) {
  const [mode, setMode] = useState(() => initialMode(entries[0]!));
  const [text, setText] = useState(() => octalText(initialMode(entries[0]!)));
  const action = useAction();
  const setBoth = (m: number) => {
    setMode(m);
    setText(octalText(m));
  };
  return (
    <Dialog
      title={permsTitle(entries)}
      onClose={onClose}
      width={440}
      error={action.error}
      footer={
        <>
          <span className="mono muted grow perms-rwx">{rwxText(mode)}</span>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary" {...busyControl(action.busy)} onClick={() => void action.run(async () => {
            await apply(mode);
          }, onClose)}>Применить</button>
        </>
      }
    >
      {entries.length > 1 && <div className="muted small">Права лягут одинаковыми на все выделенные объекты. Внутрь папок это не заходит.</div>}
      <table className="perms-grid">
        <thead>
          <tr>
            <th />
            {WHAT.map(([, label]) => <th key={label}>{label}</th>)}
          </tr>
        </thead>
        <tbody>
          {WHO.map((who, i) => (
            <tr key={who}>
              <th scope="row">{who}</th>
              {WHAT.map(([what, label]) => {
                const bit = permBit(i as 0 | 1 | 2, what);
                return (
                  <td key={what}>
                    <input type="checkbox" aria-label={`${who}: ${label}`} checked={(mode & bit) !== 0} onChange={() => setBoth(toggleBit(mode, bit))} />
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <Field label="Числом">
        <input
          className="input mono perms-octal"
          inputMode="numeric"
          value={text}
          onChange={(e) => {
            const t = octalDigits(e.target.value);
            setText(t);
            if (t) setMode(parseInt(t, 8));
          }}
        />
      </Field>
    </Dialog>
  );
}

/** An image from a file: only ever an <img> of the data URL, so an SVG from a host is never
 *  put into the page as markup. */
export function ImageDialog({ name, read, onClose }: { name: string; read: () => Promise<string>; onClose: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    read().then((u) => live && setUrl(u), (e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [read]);
  return (
    <Dialog title={name} onClose={onClose} width={900} footer={<button type="button" className="btn" onClick={onClose}>Закрыть</button>}>
      <div className="image-view">
        {error ? <div className="alert" role="alert">{error}</div> : url ? <img src={url} alt={name} /> : <div className="muted">Читаем…</div>}
      </div>
    </Dialog>
  );
}

function Side({ title, name, size, modified }: { title: string; name: string; size: number | null | undefined; modified: number | null | undefined }) {
  return (
    <div className="conflict-side">
      <div className="side-title">{title}</div>
      <div className="conflict-name">{name}</div>
      <div className="muted small">{typeof size === 'number' ? formatSize(size) : '—'}</div>
      <div className="muted small">{entryTime(modified)}</div>
    </div>
  );
}

/** "«{name}» уже на месте": skip or overwrite, once, for the batch or for the tab's life. */
export function ConflictDialog({ conflict, onDone }: { conflict: Conflict; onDone: (d: ConflictDecision | null) => void }) {
  const [scope, setScope] = useState<ConflictScope>('once');
  const { item, existing, count } = conflict;
  return (
    <Dialog
      title={`«${item.name}» уже на месте`}
      onClose={() => onDone(null)}
      width={520}
      footer={
        <>
          <button type="button" className="btn" onClick={() => onDone({ action: 'skip', scope })}>Пропустить</button>
          <button type="button" className="btn primary" onClick={() => onDone({ action: 'overwrite', scope })}>Перезаписать</button>
        </>
      }
    >
      {count <= 1 && (
        <div className="conflict-sides">
          <Side title="Переносится" name={item.name} size={item.size || null} modified={item.modified} />
          <Side title="Будет заменён" name={item.name} size={existing.size} modified={existing.modified} />
        </div>
      )}
      <div className="muted confirm-text">{conflictQuestion(count)}</div>
      <div className="row conflict-next">
        <span className="field-label">Дальше</span>
        <MenuButton className="btn conflict-scope" title="Дальше" entries={scopesFor(count).map((s) => ({ label: SCOPE_LABELS[s], icon: s === scope ? 'check' : undefined, run: () => setScope(s) }))}>
          {SCOPE_LABELS[scope]}
          <Icon name="expand_more" />
        </MenuButton>
      </div>
    </Dialog>
  );
}

