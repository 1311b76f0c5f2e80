import { useState } from 'react';
import { ConfirmDialog, Icon } from '../base';
import { tunnelError } from './model';
import type { NetKind, NetRule, TunnelState } from './types';

// The core runs one tunnel at a time, and any VLESS server, exit or saved system proxy can be
// it. Starting one stops the other: each view that starts one says which runs now and asks
// before replacing it.

const KIND_TEXT: Record<NetKind, string> = { vless: 'VLESS', exit: 'выход', proxy: 'системный прокси', vpn: 'VPN' };

/** The on-off switch of a saved tunnel's row (VLESS server or exit). */
export const switchOf = (id: string) => document.querySelector<HTMLElement>(`.net-row[data-id="${CSS.escape(id)}"] input[role="switch"]`);

/** The running tunnel's setting among all saved ones, or null. */
export function runningRule(all: readonly NetRule[], tunnel: TunnelState | null): NetRule | null {
  return tunnel ? all.find((r) => r.id === tunnel.ruleId) ?? null : null;
}

/** "Сейчас работает: …" — which tunnel runs, seen from any of the views that start one. */
export function TunnelLine({ all, tunnel }: { all: readonly NetRule[]; tunnel: TunnelState | null }) {
  if (!tunnel) return <div className="muted small net-tunnel" data-tunnel="none">Туннель не поднят.</div>;
  const r = runningRule(all, tunnel);
  return (
    <>
      <div className="small net-tunnel" data-tunnel={r?.kind ?? 'unknown'}>
        <Icon name="vpn_lock" />
        {r ? `Сейчас работает ${KIND_TEXT[r.kind]} «${r.name}», порт ${tunnel.port}.` : `Сейчас работает туннель на порту ${tunnel.port}.`}
      </div>
      <TunnelError tunnel={tunnel} />
    </>
  );
}

/** The running tunnel's failure (its port stopped taking connections), shown under its state. */
export function TunnelError({ tunnel }: { tunnel: TunnelState | null }) {
  const error = tunnelError(tunnel);
  if (!error) return null;
  return (
    <div className="small net-tunnel net-tunnel-error" role="alert" data-tunnel-error="">
      <Icon name="error" />
      {error}
    </div>
  );
}

/** Starting a tunnel: at once when none runs (or this one), else after asking. */
export function useTunnelStart(all: readonly NetRule[], tunnel: TunnelState | null, start: (r: NetRule) => Promise<unknown>) {
  const [asking, setAsking] = useState<NetRule | null>(null);
  const ask = (r: NetRule) => {
    const other = tunnel && tunnel.ruleId !== r.id ? tunnel : null;
    if (!other) return void start(r);
    setAsking(r);
  };
  const running = runningRule(all, tunnel);
  const dialog = asking && (
    <ConfirmDialog
      title="Заменить работающий туннель?"
      text={`Туннель бывает только один. ${running ? `Сейчас работает ${KIND_TEXT[running.kind]} «${running.name}»` : 'Сейчас работает другой туннель'} — он закроется, и заработает «${asking.name}».`}
      confirm="Заменить"
      onClose={() => setAsking(null)}
      run={async () => {
        await start(asking);
      }}
    />
  );
  return { ask, dialog };
}
