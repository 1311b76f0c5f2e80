import { useEffect, useRef, useState } from 'react';
import { saveProxy } from './actions';
import { Field, SecretInput, Segmented, useAction, busyControl } from '../base';
import { draftOf, draftReady, emptyDraft, portDigits, proxyInput, type ProxyDraft } from './model';
import type { Proxy, ProxyProtocol } from './types';

/** Adding or editing one proxy of the inventory, in place above the list. */
export function ProxyForm({ proxy, onClose, onSaved }: { proxy: Proxy | null; onClose: () => void; onSaved: (saved: Proxy) => void }) {
  const [d, setD] = useState<ProxyDraft>(() => (proxy ? draftOf(proxy) : emptyDraft()));
  const save = useAction();
  const ref = useRef<HTMLFormElement>(null);
  // The whole form in sight, its buttons too: it opens under the shop and the actions.
  useEffect(() => {
    ref.current?.scrollIntoView({ block: 'nearest' });
  }, []);
  const set = (patch: Partial<ProxyDraft>) => setD((x) => ({ ...x, ...patch }));
  const ready = draftReady(d) && !save.busy;
  const submit = () => {
    if (!ready) return;
    let saved: Proxy | null = null;
    void save.run(async () => {
      saved = await saveProxy(proxy ? { id: proxy.id, proxy: proxyInput(d) } : { proxy: proxyInput(d) });
    }, () => onSaved(saved!));
  };

  return (
    <form
      ref={ref}
      className="net-form"
      aria-label={proxy ? `Прокси ${proxy.label}` : 'Новый прокси'}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <Field label="Протокол" group>
        <Segmented<ProxyProtocol>
          label="Протокол"
          value={d.protocol}
          options={[{ value: 'socks5', label: 'SOCKS5' }, { value: 'http', label: 'HTTP' }]}
          onChange={(protocol) => set({ protocol })}
        />
      </Field>
      <div className="net-form-row">
        <Field label="Адрес" className="grow">
          <input className="input" value={d.host} autoFocus spellCheck={false} onChange={(e) => set({ host: e.target.value })} />
        </Field>
        <Field label="Порт" className="net-port">
          <input className="input" inputMode="numeric" value={d.port} onChange={(e) => set({ port: portDigits(e.target.value) })} />
        </Field>
      </div>
      <div className="net-form-row">
        <Field label="Имя пользователя" className="grow">
          <input className="input" value={d.username} spellCheck={false} autoComplete="off" onChange={(e) => set({ username: e.target.value })} />
        </Field>
        <Field label="Пароль" className="grow" hint={d.forget ? 'Пароль забудется при сохранении.' : undefined}>
          <SecretInput label="Пароль" value={d.password} placeholder={proxy ? 'пусто — оставить прежний' : undefined} onChange={(password) => set({ password, forget: false })} />
        </Field>
      </div>
      {proxy && (
        <button type="button" className="btn small linkish" onClick={() => set({ password: '', forget: true })}>
          Забыть сохранённый пароль
        </button>
      )}
      <div className="net-form-row">
        <Field label="Метка" className="grow" hint="пусто — адрес и порт">
          <input className="input" value={d.label} onChange={(e) => set({ label: e.target.value })} />
        </Field>
        <Field label="Страна" className="grow">
          <input className="input" value={d.country} onChange={(e) => set({ country: e.target.value })} />
        </Field>
      </div>
      <div className="net-form-row">
        <Field label="Теги" className="grow" hint="через запятую — для автоматического выбора по тегу">
          <input className="input" value={d.tags} onChange={(e) => set({ tags: e.target.value })} />
        </Field>
        <Field label="Истекает" className="grow">
          <input className="input" value={d.expiresAt} placeholder="2027-01-31" onChange={(e) => set({ expiresAt: e.target.value })} />
        </Field>
      </div>
      {save.error && <div className="alert" role="alert">{save.error}</div>}
      <div className="row net-form-foot">
        <button type="button" className="btn" onClick={onClose}>Отмена</button>
        <button type="submit" className="btn primary" {...busyControl(save.busy, !draftReady(d))}>{proxy ? 'Сохранить' : 'Добавить'}</button>
      </div>
    </form>
  );
}
