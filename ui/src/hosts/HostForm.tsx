import { useEffect, useRef, useState } from 'react';
import { busyControl, Dialog, Field, SecretInput, Segmented, Select, useAction } from '../base';
import { hostsArea } from './area';
import type { Host, ProxyEntry } from '../rpc/records';
import { cloudProvider } from '../lib/cloud';
import {
  canSubmit, emptyForm, formOf, FTP_ONLY_STORED, inputOf, parsePort, proxyReason, switchProtocol,
  type HostForm as Form, type HostInput,
} from './model';

const KEEP = 'Оставьте пустым, чтобы не менять';

/** Creates or edits a host. Secrets read back for editing live only in this form's state. */
export function HostFormDialog({ host, group, onClose, save }: {
  /** The host to edit; none for a new one. */
  host: Host | null;
  /** The group a new host starts in. */
  group?: string;
  onClose: () => void;
  save: (input: HostInput) => Promise<Host>;
}) {
  const [form, setForm] = useState<Form>(() => (host ? formOf(host) : emptyForm(group ?? '')));
  const action = useAction();
  // Null until the core has answered: a proxy chosen earlier is not called gone meanwhile.
  const [proxies, setProxies] = useState<ProxyEntry[] | null>(null);
  // Whether the core keeps a password for this host: only then can it be forgotten.
  const [kept, setKept] = useState(false);
  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));

  // A new host's user name is a suggestion: the first click (or Tab) into it selects it whole,
  // so what is typed replaces it instead of landing after it.
  const suggested = useRef(!host);
  const selectOnUp = useRef(false);
  const proxyEnd = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    hostsArea.listProxies().then(
      (list) => live && setProxies(Array.isArray(list) ? list : []),
      () => live && setProxies([]),
    );
    if (host) {
      hostsArea.revealSecrets(host.id).then(
        (r) => {
          if (!live) return;
          setKept(!!r?.password);
          setForm((f) => ({ ...f, password: f.password || (r?.password ?? ''), passphrase: f.passphrase || (r?.passphrase ?? '') }));
        },
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, [host]);

  const origin = host?.origin ?? null;
  // A host imported from a cloud account: its provider's texts say what the next refresh brings back.
  const cloud = cloudProvider(origin);
  const peer = origin === 'peer';
  const gone = !!host?.originGoneAt;
  const ftp = form.protocol === 'ftp';
  const portBad = parsePort(form.port) === null;
  const proxyError = peer ? null : proxyReason(form, proxies);
  // Judged as if not saving: while the save runs the button stays focusable and only marked busy.
  const ok = canSubmit(peer ? { ...form, proxyMode: 'off' } : form, false, proxies);

  const submit = async () => {
    if (ok && !action.busy) await action.run(() => save(inputOf(form)), onClose);
  };

  return (
    <Dialog
      title={host ? `Изменить «${host.name}»` : 'Новый хост'}
      onClose={onClose}
      width={600}
      error={action.error}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary" {...busyControl(action.busy, !ok)} onClick={() => void submit()}>
            {host ? 'Сохранить' : 'Добавить'}
          </button>
        </>
      }
    >
      <form
        className="host-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {cloud && (
          <div className="note">
            {cloud.hostNote}
            {gone ? ' Сейчас в аккаунте этого сервера нет.' : ''}
          </div>
        )}
        {peer && (
          <div className="note">
            Это ваше устройство: к нему подключаемся через сервер Orvanel, а SSH идёт сквозным шифрованием до самого устройства.
            {gone ? ' Сейчас его нет в сети.' : ''}
          </div>
        )}
        {ftp && !peer && <div className="note">{FTP_ONLY_STORED}.</div>}

        <Field label="Название" hint={cloud?.fieldHint}>
          <input className="input" value={form.name} autoFocus onChange={(e) => set({ name: e.target.value })} placeholder="web-01" />
        </Field>

        {!peer && (
          <>
            <Field label="Протокол" group>
              <Segmented
                label="Протокол"
                value={form.protocol}
                options={[{ value: 'sftp', label: 'SSH / SFTP' }, { value: 'ftp', label: 'FTP' }]}
                onChange={(p) => setForm((f) => switchProtocol(f, p))}
              />
            </Field>
            <div className="hf-row">
              <Field label="Адрес" className="grow" hint={cloud?.fieldHint}>
                <input className="input mono" value={form.hostname} spellCheck={false} onChange={(e) => set({ hostname: e.target.value })} placeholder="10.0.0.5 или example.com" />
              </Field>
              <Field label="Порт" className="hf-port" error={portBad ? '1—65535' : null}>
                <input className="input mono" value={form.port} inputMode="numeric" aria-invalid={portBad} onChange={(e) => set({ port: e.target.value })} />
              </Field>
            </div>
          </>
        )}

        <Field label="Пользователь">
          <input
            className="input mono"
            value={form.username}
            spellCheck={false}
            onFocus={(e) => {
              if (!suggested.current) return;
              e.currentTarget.select();
              selectOnUp.current = true;
            }}
            onMouseUp={(e) => {
              // The release of the click that focused the field would put the caret in the text.
              if (selectOnUp.current) e.preventDefault();
              selectOnUp.current = false;
            }}
            onKeyDown={() => {
              selectOnUp.current = false;
            }}
            onChange={(e) => {
              suggested.current = false;
              set({ username: e.target.value });
            }}
          />
        </Field>

        <Field label="Как входим" group>
          <Segmented
            label="Как входим"
            value={form.authKind}
            options={[
              { value: 'password', label: 'Пароль', icon: 'password' },
              { value: 'key', label: 'Файл ключа', icon: 'key', disabled: ftp ? 'Только для SSH-хостов' : null },
              { value: 'agent', label: 'Агент SSH', icon: 'account_circle', disabled: ftp ? 'Только для SSH-хостов' : null },
            ]}
            onChange={(authKind) => set({ authKind })}
          />
        </Field>

        {form.authKind === 'password' && (
          <Field label="Пароль" hint={form.forgetSecret ? undefined : 'Хранится зашифрованным в ядре.'}>
            <SecretInput
              label="Пароль"
              value={form.password}
              placeholder={host ? KEEP : undefined}
              onChange={(password) => set({ password, forgetSecret: password === '' ? form.forgetSecret : false })}
            />
            {host && (kept || form.forgetSecret) && (
              <span className="hf-forget">
                {form.forgetSecret ? (
                  <span className="field-hint warn">Пароль забудется при сохранении: при следующем входе Orvanel его спросит.</span>
                ) : (
                  <button type="button" className="linkish" onClick={() => set({ password: '', forgetSecret: true })}>
                    Забыть сохранённый пароль
                  </button>
                )}
              </span>
            )}
          </Field>
        )}
        {form.authKind === 'key' && (
          <div className="hf-row">
            <Field label="Путь к приватному ключу" className="grow" hint="Путь на машине, где работает ядро">
              <input className="input mono" value={form.keyPath} spellCheck={false} placeholder="~/.ssh/id_ed25519" onChange={(e) => set({ keyPath: e.target.value })} />
            </Field>
            <Field label="Пароль ключа" className="grow">
              <SecretInput label="Пароль ключа" value={form.passphrase} placeholder={host ? KEEP : 'если есть'} onChange={(passphrase) => set({ passphrase })} />
            </Field>
          </div>
        )}
        {form.authKind === 'agent' && (
          <div className="note small">Ядро попросит ключ у своего SSH-агента — у того, что запущен на его машине.</div>
        )}

        <div className="hf-row">
          <Field label="Группа" className="grow" hint={cloud?.groupHint}>
            <input className="input" value={form.group} disabled={!!cloud} onChange={(e) => set({ group: e.target.value })} placeholder="без группы" />
          </Field>
          <Field label="Метки" className="grow" hint="через запятую">
            <input className="input" value={form.tags} onChange={(e) => set({ tags: e.target.value })} placeholder="prod, eu" />
          </Field>
        </div>

        {!peer && (
          <Field label="Прокси" group>
            <Segmented
              label="Прокси"
              value={form.proxyMode}
              options={[{ value: 'off', label: 'Нет' }, { value: 'fixed', label: 'Один' }, { value: 'auto', label: 'Авто' }]}
              onChange={(proxyMode) => {
                set({ proxyMode });
                // What the choice brings (the picker, the reason it is not saved yet) may be
                // below the dialog's fold: it is brought into sight.
                requestAnimationFrame(() => proxyEnd.current?.scrollIntoView({ block: 'nearest' }));
              }}
            />
          </Field>
        )}
        {!peer && form.proxyMode === 'fixed' && (
          proxies?.length === 0 ? (
            <div className="field">
              <div className="note small">Прокси не заведены — добавьте их на вкладке «Прокси».</div>
              {proxyError && <span className="field-error">{proxyError}</span>}
            </div>
          ) : (
            <Field label="Через какой прокси" error={proxyError}>
              <Select
                label="Через какой прокси"
                value={form.proxyId}
                options={[{ value: '', label: '—' }, ...(proxies ?? []).map((p) => ({ value: p.id, label: `${p.label} — ${p.host}:${p.port}` }))]}
                onChange={(proxyId) => set({ proxyId })}
              />
            </Field>
          )
        )}
        {!peer && form.proxyMode === 'auto' && (
          <Field label="Тег для авто-выбора" hint="Пусто — любой прокси">
            <input className="input" value={form.proxyTag} onChange={(e) => set({ proxyTag: e.target.value })} />
          </Field>
        )}

        <div ref={proxyEnd} />
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
