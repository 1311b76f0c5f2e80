import { useMemo, useState } from 'react';
import { checkAllProxies, checkProxy, deleteProxy, listProxies } from './actions';
import { focusSoon, Icon, IconButton, busyControl } from '../base';
import { addressLine, groupByCountry, statusText } from './model';
import { ProxyForm } from './ProxyForm';
import { useSubview } from './useSubview';
import { NETWORK_SLOTS } from './slots';
import type { Proxy } from './types';

const rowOf = (id: string) => document.querySelector<HTMLElement>(`.net-row[data-id="${CSS.escape(id)}"]`);
const addButton = () => document.querySelector<HTMLElement>('.net-actions [data-act="add"]');

export function Inventory() {
  const { data: proxies, loaded, action, change, reload } = useSubview(() => listProxies() as Promise<Proxy[]>, [] as Proxy[]);
  const [statuses, setStatuses] = useState<Record<string, string>>({});
  const [checking, setChecking] = useState<string | null>(null);
  const [form, setForm] = useState<null | { proxy: Proxy | null }>(null);
  const groups = useMemo(() => groupByCountry(proxies.map((p) => (statuses[p.id] ? { ...p, status: statuses[p.id] } : p))), [proxies, statuses]);
  const busy = action.busy;

  const take = (list: { id: string; status: string }[]) =>
    setStatuses((s) => {
      const next = { ...s };
      for (const r of list) next[r.id] = r.status;
      return next;
    });
  const checkOne = async (p: Proxy) => {
    setChecking(p.id);
    await action.run(async () => take([await checkProxy(p.id)]));
    setChecking(null);
  };
  const checkAll = () => action.run(async () => take(await checkAllProxies()));
  const remove = async (p: Proxy) => {
    if (form?.proxy?.id === p.id) setForm(null);
    await change(() => deleteProxy(p.id));
  };
  const Shop = NETWORK_SLOTS.shop;

  return (
    <div className="net-sub">
      {Shop && <Shop onChanged={() => void reload()} />}
      <div className="row net-actions">
        <button type="button" className="btn primary" data-act="add" {...busyControl(busy)} onClick={() => setForm({ proxy: null })}>
          <Icon name="add" />
          Добавить вручную
        </button>
        <button type="button" className="btn" {...busyControl(busy, proxies.length === 0)} onClick={() => void checkAll()}>
          <Icon name="network_ping" />
          Проверить все
        </button>
      </div>
      {action.error && <div className="alert" role="alert">{action.error}</div>}
      {form && (
        <ProxyForm
          key={form.proxy?.id ?? 'new'}
          proxy={form.proxy}
          onClose={() => {
            // Back to what opened the form: the row's "Править", or "Добавить вручную".
            const id = form.proxy?.id;
            setForm(null);
            focusSoon(() => (id ? rowOf(id)?.querySelector<HTMLElement>('[data-act="edit"]') : addButton()));
          }}
          onSaved={(saved) => {
            setForm(null);
            void reload();
            focusSoon(() => rowOf(saved.id)?.querySelector<HTMLElement>('[data-act="edit"]'));
          }}
        />
      )}
      {loaded && proxies.length === 0 ? (
        <div className="empty">
          <Icon name="travel_explore" size={44} />
          <div className="empty-title">Прокси нет</div>
          <p className="muted">
            Впишите токен ProxyLine и импортируйте купленные прокси — или добавьте прокси вручную, а затем привяжите их в настройках
            хоста.
          </p>
        </div>
      ) : (
        groups.map((g) => (
          <section key={g.country} className="net-group" aria-label={g.country}>
            <div className="section-head">
              <Icon name="public" />
              <span className="section-name">{g.country}</span>
              <span className="muted small">{g.proxies.length}</span>
            </div>
            <div className="net-list">
              {g.proxies.map((p) => (
                <div key={p.id} className="net-row" data-proxy={p.label} data-id={p.id} aria-busy={checking === p.id}>
                  <div className="grow">
                    <div className="row-title">{p.label}</div>
                    <div className="muted small mono">
                      {addressLine(p)}
                      {p.expiresAt ? ` · до ${p.expiresAt}` : ''}
                    </div>
                    {(p.tags ?? []).length > 0 && (
                      <div className="row net-tags">
                        {(p.tags ?? []).map((t) => (
                          <span key={t} className="tag">{t}</span>
                        ))}
                      </div>
                    )}
                  </div>
                  <span className={`net-state ${p.status === 'alive' ? 'ok' : p.status === 'dead' ? 'bad' : ''}`} data-state={p.status ?? 'unknown'}>
                    {checking === p.id ? <span className="spinner small" /> : statusText(p.status)}
                  </span>
                  <IconButton icon="network_ping" label="Проверить пингом" {...busyControl(busy)} onClick={() => void checkOne(p)} />
                  <IconButton icon="edit" label="Править" data-act="edit" {...busyControl(busy)} onClick={() => setForm({ proxy: p })} />
                  <IconButton icon="delete" label="Удалить" {...busyControl(busy)} onClick={() => void remove(p)} />
                </div>
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}
