import { useCallback, useEffect, useState } from 'react';
import { clearLogs, readLogs } from './actions';
import { errorText } from '../lib/errors';
import { saveTextFile } from '../lib/files';
import { Icon } from '../base';

export function LogsPage() {
  const [text, setText] = useState<string | null>(null);
  const [path, setPath] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);

  const read = useCallback(async () => {
    setReading(true);
    setError(null);
    try {
      const r = await readLogs();
      setText(r?.text ?? '');
      setPath(r?.path ?? '');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setReading(false);
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  const act = async (fn: () => Promise<unknown>) => {
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="stack logs">
      <div className="row">
        <button type="button" className="btn" onClick={() => void read()}><Icon name="refresh" />Обновить</button>
        <button type="button" className="btn" disabled={!text} onClick={() => void act(() => saveTextFile('orvanel.log', text ?? ''))}>
          <Icon name="download" />Экспортировать
        </button>
        <button type="button" className="btn" disabled={!text} onClick={() => void act(() => navigator.clipboard.writeText(text ?? ''))}>
          <Icon name="content_copy" />Скопировать
        </button>
        <button type="button" className="btn danger" onClick={() => void act(async () => { await clearLogs(); await read(); })}>
          <Icon name="delete" />Очистить
        </button>
      </div>
      {error && <div className="alert" role="alert">{error}</div>}
      <pre className="log-text mono">
        {reading ? 'Читаем журнал…' : text && text.trim() ? text : 'Журнал пуст'}
      </pre>
      {path && <div className="muted small mono">{path}</div>}
    </div>
  );
}
