import { useMemo, useState } from 'react';
import { deleteRule, listHosts, listRules, saveRule, startTunnel, stopTunnel } from './actions';
import { busyControl, Field, focusSoon, Icon, IconButton, Select } from '../base';
import { exitCandidates, exitHostId, runs } from './model';
import { tunnelNow, useSubview } from './useSubview';
import { switchOf, TunnelLine, useTunnelStart } from './tunnel';
import type { Host } from '../rpc/records';
import type { NetRule, TunnelState } from './types';

async function readExits(): Promise<{ all: NetRule[]; rules: NetRule[]; tunnel: TunnelState | null; hosts: Host[] }> {
  const [all, tunnel, hosts] = await Promise.all([listRules(), tunnelNow(), listHosts()]);
  return { all, rules: all.filter((r) => r.kind === 'exit'), tunnel, hosts };
}

export function Exits() {
  const { data, loaded, action, change } = useSubview(readExits, { all: [], rules: [], tunnel: null, hosts: [] });
  const { all, rules, tunnel, hosts } = data;
  const [hostId, setHostId] = useState('');
  const candidates = useMemo(() => exitCandidates(hosts), [hosts]);
  const busy = action.busy;
  const chosen = candidates.find((h) => h.id === hostId);

  const add = () => {
    if (!chosen) return;
    void change(async () => {
      const made = await saveRule({ rule: { kind: 'exit', name: chosen.name, config: { hostId: chosen.id } } });
      setHostId('');
      // The button turns unavailable with the picker emptied; the new exit's switch is next.
      focusSoon(() => switchOf(made.id));
    });
  };
  const starting = useTunnelStart(all, tunnel, (r) => change(() => startTunnel(r.id, false)));
  const toggle = (r: NetRule) => (runs(r, tunnel) ? change(() => stopTunnel()) : starting.ask(r));
  const remove = (r: NetRule) =>
    change(async () => {
      if (runs(r, tunnel)) await stopTunnel();
      await deleteRule(r.id);
    });

  return (
    <div className="net-sub">
      <div className="net-form-row">
        <Field
          label="Через какую машину выходить"
          className="grow"
          hint="Как динамический проброс SSH: соединения идут каналами внутри SSH и выходят в сеть с той машины."
        >
          <Select
            label="Через какую машину выходить"
            value={hostId}
            disabled={busy}
            options={[{ value: '', label: '—' }, ...candidates.map((h) => ({ value: h.id, label: h.origin === 'peer' ? `${h.name} — своё устройство` : `${h.name} — ${h.hostname}` }))]}
            onChange={setHostId}
          />
        </Field>
        <button type="button" className="btn primary net-inline-btn" {...busyControl(busy, !chosen)} onClick={add}>
          <Icon name="add" />
          Добавить
        </button>
      </div>
      {action.error && <div className="alert" role="alert">{action.error}</div>}
      {loaded && <TunnelLine all={all} tunnel={tunnel} />}
      {starting.dialog}
      {loaded && rules.length === 0 ? (
        <div className="empty">
          <Icon name="alt_route" size={44} />
          <div className="empty-title">Выходов нет</div>
        </div>
      ) : (
        <div className="net-list">
          {rules.map((r) => {
            const host = hosts.find((h) => h.id === exitHostId(r));
            const on = runs(r, tunnel);
            return (
              <div key={r.id} className="net-row" data-id={r.id} data-rule={r.name}>
                <div className="grow">
                  <div className="row-title">{r.name}</div>
                  <div className="muted small mono">{host ? `${host.username}@${host.hostname}` : 'хост удалён'}</div>
                </div>
                <span className={`net-state${on ? ' ok' : ''}`} data-state={on ? 'on' : 'off'}>{on && tunnel ? `порт ${tunnel.port}` : 'Выключен'}</span>
                <label className="net-switch">
                  <input type="checkbox" role="switch" aria-label={`Выход через ${r.name}`} checked={on} {...busyControl(busy, !host)} onChange={() => void toggle(r)} />
                </label>
                <IconButton icon="delete" label="Убрать выход" {...busyControl(busy)} onClick={() => void remove(r)} />
              </div>
            );
          })}
        </div>
      )}
      <div className="note small">
        Зачем это: протоколы, которые Orvanel сам набрать не может (VPN, доступный только с той машины), набираются там. Цена —
        машина должна быть включена и везёт весь трафик.
      </div>
    </div>
  );
}
