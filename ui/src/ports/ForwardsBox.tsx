import { useCallback, useEffect, useState } from 'react';
import { app } from '../store';
import type { Host } from '../rpc/records';
import { Icon, busyControl } from '../base';
import { errorText } from '../lib/errors';
import { portsArea, usePolling, usePorts } from './area';
import { hostInView } from '../store/hosts';
import { TunnelSwitch } from './TunnelSwitch';
import type { ForwardRule } from './model';

/** The port forwards of one host in the hosts view's detail column. */
export function ForwardsBox({ host }: { host: Host }) {
  const all = usePorts((s) => s.rules);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    setError(null);
    portsArea.read().catch((e: unknown) => setError(errorText(e)));
  }, [host.id]);

  const rules = all?.filter((r) => r.hostId === host.id) ?? null;
  const poll = useCallback(() => portsArea.read(), []);
  usePolling(poll, !!rules?.some((r) => r.running));

  const toggle = async (r: ForwardRule) => {
    setBusy(true);
    setError(null);
    try {
      await portsArea.toggle(r);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="forwards-box" aria-label="Проброс портов">
      <div className="row">
        <span className="block-title grow">Проброс портов</span>
        <button type="button" className="btn ghost small-btn" onClick={() => {
          hostInView.set({ id: host.id });
          app.show('ports');
        }}>
          <Icon name="tune" />
          Настроить
        </button>
      </div>
      {error && <div className="alert small" role="alert">{error}</div>}
      {rules === null ? (
        <div className="muted small">загрузка…</div>
      ) : rules.length === 0 ? (
        <div className="muted small">Правил для этого хоста пока нет</div>
      ) : (
        rules.map((r) => (
          <div key={r.id} className="box-rule" data-rule={r.label}>
            <div className="grow">
              <div className="box-rule-label">{r.label}</div>
              <div className="muted small mono">{`${r.bindAddr}:${r.bindPort} → ${r.destHost}:${r.destPort}`}</div>
            </div>
            <TunnelSwitch on={r.running} {...busyControl(busy)} onToggle={() => void toggle(r)} />
          </div>
        ))
      )}
    </div>
  );
}
