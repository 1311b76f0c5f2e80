import { useState } from 'react';
import { addVless, deleteRule, listRules, startTunnel, stopTunnel } from './actions';
import { busyControl, Field, focusSoon, Icon, IconButton } from '../base';
import { runs, transportText, tunnelError, vlessConfig, vlessState } from './model';
import { tunnelNow, useSubview } from './useSubview';
import { switchOf, TunnelLine, useTunnelStart } from './tunnel';
import type { NetRule, TunnelState } from './types';

async function readVless(): Promise<{ all: NetRule[]; rules: NetRule[]; tunnel: TunnelState | null }> {
  const [all, tunnel] = await Promise.all([listRules(), tunnelNow()]);
  return { all, rules: all.filter((r) => r.kind === 'vless'), tunnel };
}

export function Vless() {
  const { data, loaded, action, change } = useSubview(readVless, { all: [], rules: [], tunnel: null });
  const [link, setLink] = useState('');
  const [system, setSystem] = useState(false);
  const { all, rules, tunnel } = data;
  const failed = tunnelError(tunnel);
  const busy = action.busy;

  /** Adds the link. From the button, which the emptied field leaves unavailable, the keys go on
   *  at the new server's switch; from the field, they stay there for the next link. */
  const add = (fromButton: boolean) => {
    const text = link.trim();
    if (!text || busy) return;
    void change(async () => {
      const made = await addVless(text);
      setLink('');
      if (fromButton) focusSoon(() => switchOf(made.id));
    });
  };
  const starting = useTunnelStart(all, tunnel, (r) => change(() => startTunnel(r.id, system)));
  const toggle = (r: NetRule) => (runs(r, tunnel) ? change(() => stopTunnel()) : starting.ask(r));
  const remove = (r: NetRule) =>
    change(async () => {
      if (runs(r, tunnel)) await stopTunnel();
      await deleteRule(r.id);
    });

  return (
    <div className="net-sub">
      <div className="net-form-row">
        <Field label="Ссылка на сервер" className="grow">
          <input
            className="input mono"
            value={link}
            placeholder="vless://…"
            spellCheck={false}
            onChange={(e) => setLink(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                add(false);
              }
            }}
          />
        </Field>
        <button type="button" className="btn primary net-inline-btn" {...busyControl(busy, !link.trim())} onClick={() => add(true)}>
          <Icon name="add" />
          Добавить
        </button>
      </div>
      <div className="muted small">Ссылка хранится зашифрованной: её идентификатор пользователя служит паролем.</div>
      <label className="net-check" title={tunnel ? 'Сначала выключите работающий туннель' : undefined}>
        <input type="checkbox" checked={system} {...busyControl(busy, !!tunnel)} onChange={(e) => setSystem(e.target.checked)} />
        <span>
          <span>Прокси на всю систему</span>
          <span className="muted small line-block">
            {system
              ? 'Системный SOCKS-прокси будет указывать на туннель; система подтвердит это паролем администратора.'
              : 'Туннелем пользуются только соединения Orvanel: терминалы, файлы, пробросы.'}
          </span>
        </span>
      </label>
      {action.error && <div className="alert" role="alert">{action.error}</div>}
      {loaded && <TunnelLine all={all} tunnel={tunnel} />}
      {starting.dialog}
      {loaded && rules.length === 0 ? (
        <div className="empty">
          <Icon name="vpn_lock" size={44} />
          <div className="empty-title">Серверов нет</div>
          <p className="muted">Вставьте ссылку vless:// в поле выше.</p>
        </div>
      ) : (
        <div className="net-list">
          {rules.map((r) => {
            const c = vlessConfig(r);
            const on = runs(r, tunnel);
            return (
              <div key={r.id} className="net-row" data-id={r.id} data-rule={r.name}>
                <div className="grow">
                  <div className="row-title">{r.name}</div>
                  <div className="muted small mono">
                    {c ? `${c.host}:${c.port} · ${transportText(c)}` : ''}
                  </div>
                </div>
                <span
                  className={`net-state${on ? (failed ? ' bad' : ' ok') : ''}`}
                  data-state={on ? (failed ? 'failed' : 'on') : 'off'}
                  title={on && failed ? failed : undefined}
                >
                  {vlessState(r, tunnel)}
                </span>
                <label className="net-switch">
                  <input type="checkbox" role="switch" aria-label={`Туннель через ${r.name}`} checked={on} {...busyControl(busy)} onChange={() => void toggle(r)} />
                </label>
                <IconButton icon="delete" label="Убрать сервер" {...busyControl(busy)} onClick={() => void remove(r)} />
              </div>
            );
          })}
        </div>
      )}
      <div className="note small">
        Ссылки с security=reality не принимаются: встроенный TLS не умеет подражать приветствию чужого браузера. Обычный TCP и
        WebSocket, с TLS и без, работают.
      </div>
    </div>
  );
}
