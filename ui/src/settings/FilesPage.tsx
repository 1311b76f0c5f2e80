import { useCallback, useEffect, useState } from 'react';
import { homeDefaults, localAvailable, setHome } from './actions';
import { errorText } from '../lib/errors';
import { busyControl } from '../base';

export function FilesPage() {
  const [servers, setServers] = useState('');
  const [local, setLocal] = useState('');
  const [isLocal, setIsLocal] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  const read = useCallback(async () => {
    const [d, l] = await Promise.all([
      homeDefaults(),
      localAvailable(),
    ]);
    setServers(d?.servers ?? '');
    setLocal(d?.local ?? '');
    setIsLocal(l?.available === true);
  }, []);

  useEffect(() => {
    read().catch((e: unknown) => setError(errorText(e)));
  }, [read]);

  const write = async (params: { path: string | null; global: boolean }) => {
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      await setHome(params);
      await read();
      setSaved(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="stack">
      {error && <div className="alert" role="alert">{error}</div>}
      <div className="block">
        <div className="block-title">Сервера</div>
        <div className="muted small">Общая стартовая папка для всех хостов без своей.</div>
        <div className="row">
          <input className="input grow mono" placeholder="/var" value={servers} onChange={(e) => setServers(e.target.value)} />
          <button type="button" className="btn primary" {...busyControl(busy)} onClick={() => void write({ path: servers.trim() || null, global: true })}>
            Записать для серверов
          </button>
        </div>
      </div>
      {isLocal && (
        <div className="block">
          <div className="block-title">Этот компьютер</div>
          <div className="muted small">Пусто — домашняя папка системы.</div>
          <div className="row">
            <input className="input grow mono" value={local} onChange={(e) => setLocal(e.target.value)} />
            <button type="button" className="btn primary" {...busyControl(busy)} onClick={() => void write({ path: local.trim() || null, global: false })}>
              Записать для компьютера
            </button>
          </div>
        </div>
      )}
      {saved && <div className="ok-note">Записал</div>}
    </div>
  );
}
