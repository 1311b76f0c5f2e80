import { useRef, useState } from 'react';
import { exportHosts, importHosts, parseHosts } from './actions';
import { Dialog, focusSoon, Icon, Segmented, radioTabIndex, useAction, useRadioKeys, busyControl } from '../base';
import { readFileText, saveTextFile } from '../lib/files';
import { hostList, useHosts } from '../store/hosts';
import type { ExchangeExported, ExchangeFormat, ExchangeParsed, ExchangeSkipped } from './methods';
import { exportFileName, FILE_TYPES, FORMATS, PUTTY_EXPORT, PUTTY_IMPORT, secretsOffered, skippedName, tickedIndexes } from './model';
import './exchange.css';

type Side = 'import' | 'export';

/** "Импорт и экспорт": host-list files into hosts of the current profile and back, through the
 *  core's exchange methods. Names and reasons from files are shown as text. */
export function ExchangeDialog({ onClose }: { onClose: () => void }) {
  const [side, setSide] = useState<Side>('import');
  return (
    <Dialog title="Импорт и экспорт" onClose={onClose} width={600}>
      <div className="stack">
        <Segmented<Side>
          label="Направление"
          value={side}
          options={[{ value: 'import', label: 'Загрузить', icon: 'upload_file' }, { value: 'export', label: 'Выгрузить', icon: 'download' }]}
          onChange={setSide}
        />
        {side === 'import' ? <ImportSide onDone={onClose} /> : <ExportSide />}
      </div>
    </Dialog>
  );
}

function CopyLine({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <div className="x-copy">
      <code className="mono">{text}</code>
      <button
        type="button"
        className="icon-btn small"
        title="Скопировать"
        aria-label="Скопировать"
        onClick={() => {
          void navigator.clipboard?.writeText(text).then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 1500);
          });
        }}
      >
        <Icon name={copied ? 'check' : 'content_copy'} />
      </button>
    </div>
  );
}

function SkippedList({ skipped }: { skipped: readonly ExchangeSkipped[] }) {
  if (skipped.length === 0) return null;
  return (
    <div className="x-skipped">
      <div className="block-title">Пропущено — {skipped.length}</div>
      <ul>
        {skipped.map((s, i) => (
          <li key={i}>
            <span>{skippedName(s)}</span> <span className="muted">— {s.reason}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function ExportSide() {
  const count = useHosts((s) => s.hosts.length);
  const [format, setFormat] = useState<ExchangeFormat>('quorl');
  const [secrets, setSecrets] = useState(false);
  const [done, setDone] = useState<ExchangeExported | null>(null);
  const action = useAction();
  const radioKeys = useRadioKeys();
  const run = () =>
    action.run(async () => {
      setDone(null);
      const r = await exportHosts({ format, includeSecrets: secretsOffered(format) && secrets });
      await saveTextFile(exportFileName(format, r.fileName), r.content);
      setDone(r);
    });
  return (
    <div className="stack">
      <div className="kind-cards" role="radiogroup" aria-label="Формат" onKeyDown={radioKeys}>
        {FORMATS.map((f, i) => (
          <button key={f.id} type="button" role="radio" aria-checked={f.id === format} tabIndex={radioTabIndex(f.id === format, i === 0, true)} className={`kind-card${f.id === format ? ' on' : ''}`} onClick={() => { setFormat(f.id); setDone(null); }}>
            <span className="grow">
              <span className="row-title">{f.title}</span>
              <span className="muted small line-block">{f.note}</span>
            </span>
            <Icon name={f.id === format ? 'radio_button_checked' : 'radio_button_unchecked'} className="kind-mark" />
          </button>
        ))}
      </div>
      {secretsOffered(format) && (
        <label className="row">
          <input type="checkbox" checked={secrets} onChange={(e) => setSecrets(e.target.checked)} />
          <span>Положить в файл пароли</span>
          {secrets && <span className="muted small">— они окажутся в файле открытым текстом</span>}
        </label>
      )}
      <div>
        <button type="button" className="btn primary" {...busyControl(action.busy, count === 0)} onClick={() => void run()}>
          {count === 0 ? 'Нечего выгружать' : `Выгрузить (${count})`}
        </button>
      </div>
      {action.error && <div className="alert small">{action.error}</div>}
      {done && (
        <div className="stack x-result" role="status">
          <div>Выгружено хостов: {done.count}.</div>
          <SkippedList skipped={done.skipped} />
          {format === 'putty' && (
            <div>
              <div className="block-title">Что дальше</div>
              <CopyLine text={PUTTY_IMPORT} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function ImportSide({ onDone }: { onDone: () => void }) {
  const [parsed, setParsed] = useState<ExchangeParsed | null>(null);
  const [ticked, setTicked] = useState<Set<number>>(new Set());
  const action = useAction();
  const fileInput = useRef<HTMLInputElement>(null);

  const chooser = useRef<HTMLButtonElement>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const pick = (file: File | undefined) => {
    if (!file) return;
    void action.run(async () => {
      setParsed(null);
      const content = await readFileText(file);
      const r = await parseHosts(content);
      setParsed(r);
      setTicked(new Set(r.hosts.map((h) => h.index)));
    }).then(() => {
      // Next comes "Добавить" for what the file held, else another file.
      focusSoon(() => (addButton.current && !addButton.current.disabled ? addButton.current : chooser.current));
    });
  };

  const add = () => {
    if (!parsed || ticked.size === 0) return;
    void action.run(async () => {
      try {
        await importHosts({ batchId: parsed.batchId, indexes: tickedIndexes(ticked) });
      } catch (err) {
        setParsed(null);
        throw err;
      }
      await hostList().load();
    }, onDone);
  };

  return (
    <div className="stack">
      <div className="row">
        <button ref={chooser} type="button" className="btn" {...busyControl(action.busy)} onClick={() => fileInput.current?.click()}>
          <Icon name="folder_open" />
          <span>Выбрать файл</span>
        </button>
        <input ref={fileInput} type="file" accept={FILE_TYPES} hidden aria-label="Файл со списком хостов" onChange={(e) => {
          pick(e.target.files?.[0]);
          e.target.value = '';
        }} />
      </div>
      {action.error && <div className="alert small">{action.error}</div>}
      {parsed && (
        <div className="stack">
          {parsed.hosts.length === 0 ? (
            <div className="muted">В файле не нашлось ни одного подходящего хоста.</div>
          ) : (
            <>
              <div className="block-title">Что переносим — {ticked.size} из {parsed.hosts.length}</div>
              <div className="x-preview">
                {parsed.hosts.map((h) => (
                  <label key={h.index} className="x-row">
                    <input
                      type="checkbox"
                      checked={ticked.has(h.index)}
                      onChange={(e) => setTicked((t) => {
                        const next = new Set(t);
                        if (e.target.checked) next.add(h.index);
                        else next.delete(h.index);
                        return next;
                      })}
                    />
                    <span className="grow">
                      <span className="row-title">{h.name}</span>
                      <span className="muted small line-block">{`${h.username}@${h.hostname}:${h.port}`}</span>
                    </span>
                    {h.protocol === 'ftp' && <span className="tag">FTP</span>}
                    {h.group && <span className="tag">{h.group}</span>}
                    {h.hasSecret && <span className="tag">пароль</span>}
                  </label>
                ))}
              </div>
            </>
          )}
          <SkippedList skipped={parsed.skipped} />
          <div>
            <button ref={addButton} type="button" className="btn primary" {...busyControl(action.busy, ticked.size === 0)} onClick={add}>Добавить ({ticked.size})</button>
          </div>
        </div>
      )}
      <details className="x-fold">
        <summary>Переезжаете с PuTTY?</summary>
        <p className="muted small">PuTTY хранит сессии в реестре Windows. Выгрузите их этой командой и загрузите получившийся файл сюда:</p>
        <CopyLine text={PUTTY_EXPORT} />
      </details>
    </div>
  );
}
