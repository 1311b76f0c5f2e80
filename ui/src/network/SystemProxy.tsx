import { useEffect, useRef, useState } from 'react';
import { listRules, readSystemProxy, saveRule, startTunnel, stopTunnel, systemProxyServices, writeSystemProxy } from './actions';
import { useApp } from '../store';
import { Field, Icon, SecretInput, Select, useAction, busyControl } from '../base';
import { errorText } from '../lib/errors';
import { readFileText, saveTextFile } from '../lib/files';
import {
  emptySysConfig, ENTRY_KEYS, ENTRY_TITLES, exportFileName, exportText, osNote, parseImport, passwordAllowed, portDigits, splitBypass, sysConfigOf,
} from './model';
import { tunnelNow } from './useSubview';
import { TunnelError } from './tunnel';
import type { NetRule, SysConfig, SysEntry, SysEntryKey, TunnelState } from './types';

const NOT_MACOS =
  'Системный прокси Orvanel меняет программой самой macOS, а ядро Orvanel сейчас работает на другой системе. Здесь прокси настраивают в параметрах системы; соединения самого Orvanel можно вести через прокси на страницах «VLESS» и «Выход».';

type Services = { state: 'loading' } | { state: 'none'; message: string } | { state: 'ok'; names: string[] };

/** The system proxy of the core's network services. A core without the system's tool
 *  answers `proxy.services` with an error, which is shown in place of the form. */
export function SystemProxy() {
  const os = useApp((s) => s.coreOs);
  const [services, setServices] = useState<Services>({ state: 'loading' });
  const [service, setService] = useState('');
  useEffect(() => {
    let live = true;
    systemProxyServices().then(
      (names) => {
        if (!live) return;
        if (names.length === 0) setServices({ state: 'none', message: 'Система не назвала ни одной сетевой службы.' });
        else {
          setServices({ state: 'ok', names });
          setService(names[0] ?? '');
        }
      },
      (err) => live && setServices({ state: 'none', message: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, []);

  if (services.state === 'loading') {
    return (
      <div className="empty">
        <div className="spinner" />
      </div>
    );
  }
  if (services.state === 'none') {
    // The page drives the system's own tool, which only a Mac has: elsewhere the tool's
    // complaint (a path, a program's name) tells a person nothing, and nothing here could work.
    if (os !== '' && os !== 'macos') {
      return (
        <div className="empty net-no-services" data-why="not-macos">
          <Icon name="desktop_access_disabled" size={44} />
          <div className="empty-title">Эта страница работает только на macOS</div>
          <p className="muted">{NOT_MACOS}</p>
        </div>
      );
    }
    return (
      <div className="empty net-no-services">
        <Icon name="wifi_off" size={44} />
        <div className="empty-title">Сетей не видно</div>
        <p className="muted" role="alert">{services.message}</p>
      </div>
    );
  }
  return (
    <div className="net-sub">
      <Field label="Сеть">
        <Select label="Сеть" value={service} options={services.names.map((n) => ({ value: n, label: n }))} onChange={setService} />
      </Field>
      <ServiceForm key={service} service={service} />
    </div>
  );
}

interface Form {
  config: SysConfig;
  bypass: string;
}

function formOf(config: SysConfig): Form {
  return { config, bypass: config.bypass.join('\n') };
}

function ServiceForm({ service }: { service: string }) {
  const os = useApp((s) => s.coreOs);
  const [form, setForm] = useState<Form>(() => formOf(emptySysConfig()));
  const [saved, setSaved] = useState<NetRule | null>(null);
  const [tunnel, setTunnel] = useState<TunnelState | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const action = useAction();
  const fileInput = useRef<HTMLInputElement>(null);
  const busy = action.busy;

  useEffect(() => {
    let live = true;
    void action.run(async () => {
      const config = await readSystemProxy(service);
      if (live) setForm(formOf(sysConfigOf(config)));
    });
    listRules().then(
      (rules) => live && setSaved(rules.find((r) => r.kind === 'proxy' && (r.config as { service?: string } | null)?.service === service) ?? null),
      () => live && setSaved(null),
    );
    tunnelNow().then(
      (t) => live && setTunnel(t),
      () => live && setTunnel(null),
    );
    return () => {
      live = false;
    };
    // Read once per service: the form is keyed by it.
  }, [service]);

  const edit = (patch: Partial<Form>) => {
    setNote(null);
    setForm((f) => ({ ...f, ...patch }));
  };
  const setEntry = (key: SysEntryKey, patch: Partial<SysEntry>) => edit({ config: { ...form.config, [key]: { ...form.config[key], ...patch } } });
  const current = (): SysConfig => ({ ...form.config, bypass: splitBypass(form.bypass) });

  const apply = () =>
    action.run(async () => {
      const typed = current();
      const answered = sysConfigOf(await writeSystemProxy({ name: service, config: typed }));
      setForm(formOf({ ...answered, http: { ...answered.http, password: typed.http.password }, https: { ...answered.https, password: typed.https.password }, socks: { ...answered.socks, password: typed.socks.password } }));
      const strip = (e: SysEntry) => ({ on: e.on, server: e.server, port: e.port, auth: e.auth, username: e.username });
      const rule = await saveRule({
        ...(saved ? { id: saved.id } : {}),
        rule: {
          kind: 'proxy',
          name: service,
          config: { service, http: strip(answered.http), https: strip(answered.https), socks: strip(answered.socks), bypass: answered.bypass },
          secrets: { http: typed.http.password ?? '', https: typed.https.password ?? '', socks: typed.socks.password ?? '' },
        },
      });
      setSaved(rule);
      setNote('Сохранено в настройках сети.');
    });
  const route = (on: boolean) =>
    action.run(async () => {
      if (!saved) return;
      if (on) await startTunnel(saved.id, false);
      else await stopTunnel();
      setTunnel(await tunnelNow());
    });
  const exportFile = () =>
    action.run(() => saveTextFile(exportFileName(service), exportText(current())));
  const importFile = async (file: File) => {
    await action.run(async () => {
      const config = parseImport(await readFileText(file));
      edit({ config, bypass: config.bypass.join('\n') });
    });
  };
  const routed = !!saved && !!tunnel && tunnel.ruleId === saved.id;

  return (
    <div className="net-sysform">
      {ENTRY_KEYS.map((key) => {
        const e = form.config[key];
        const t = ENTRY_TITLES[key];
        const canAuth = passwordAllowed(os, key);
        return (
          <fieldset key={key} className="net-entry" aria-label={t.title}>
            <label className="net-check">
              <input type="checkbox" role="switch" checked={e.on} {...busyControl(busy)} onChange={(ev) => setEntry(key, { on: ev.target.checked })} />
              <span>{`${t.title} — ${t.note}`}</span>
            </label>
            {e.on && (
              <>
                <div className="net-form-row">
                  <Field label="Адрес" className="grow">
                    <input className="input" value={e.server} spellCheck={false} onChange={(ev) => setEntry(key, { server: ev.target.value })} />
                  </Field>
                  <Field label="Порт" className="net-port">
                    <input className="input" inputMode="numeric" value={e.port ? String(e.port) : ''} onChange={(ev) => setEntry(key, { port: Number(portDigits(ev.target.value)) || 0 })} />
                  </Field>
                </div>
                <label className="net-check">
                  <input type="checkbox" checked={e.auth && canAuth} {...busyControl(busy, !canAuth)} onChange={(ev) => setEntry(key, { auth: ev.target.checked })} />
                  <span>Прокси требует пароль</span>
                </label>
                {!canAuth && (
                  <div className="muted small">Здесь система не хранит пароль прокси; соединения Orvanel всё равно могут им пользоваться.</div>
                )}
                {e.auth && canAuth && (
                  <div className="net-form-row">
                    <Field label="Имя пользователя" className="grow">
                      <input className="input" value={e.username} autoComplete="off" onChange={(ev) => setEntry(key, { username: ev.target.value })} />
                    </Field>
                    <Field label="Пароль" className="grow" hint="система его не показывает">
                      <SecretInput label="Пароль" value={e.password ?? ''} onChange={(password) => setEntry(key, { password })} />
                    </Field>
                  </div>
                )}
              </>
            )}
          </fieldset>
        );
      })}
      <Field label="Мимо прокси" hint="по одному адресу или шаблону в строке">
        <textarea className="input mono net-bypass" rows={4} value={form.bypass} onChange={(ev) => edit({ bypass: ev.target.value })} />
      </Field>
      {action.error && <div className="alert" role="alert">{action.error}</div>}
      {note && <div className="ok-note">{note}</div>}
      <div className="row">
        <button type="button" className="btn primary" {...busyControl(busy)} onClick={() => void apply()}>{busy ? 'Сохраняю…' : 'Применить'}</button>
        <button type="button" className="btn" title="Сохранить настройки файлом, без паролей" {...busyControl(busy)} onClick={() => void exportFile()}>
          <Icon name="download" />
          Экспорт
        </button>
        <button type="button" className="btn" title="Заполнить поля из файла настроек — в систему ничего не уйдёт до «Применить»" {...busyControl(busy)} onClick={() => fileInput.current?.click()}>
          <Icon name="upload" />
          Импорт
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".json"
          hidden
          onChange={(ev) => {
            const file = ev.target.files?.[0];
            ev.target.value = '';
            if (file) void importFile(file);
          }}
        />
      </div>
      <label className="net-check" title={saved ? undefined : 'Сначала «Применить»: вести соединения можно только через сохранённую запись.'}>
        <input type="checkbox" checked={routed} {...busyControl(busy, !saved)} onChange={(ev) => void route(ev.target.checked)} />
        <span>
          <span>Вести через этот прокси и соединения Orvanel</span>
          <span className="muted small line-block">
            {saved
              ? 'Терминалы, файлы и пробросы пойдут через этот прокси — в том числе через SOCKS5 и прокси с паролем, которыми сама система пользоваться не умеет.'
              : 'Сначала «Применить»: вести соединения можно только через сохранённую запись.'}
          </span>
        </span>
      </label>
      {routed && <TunnelError tunnel={tunnel} />}
      <div className="note small">{osNote(os)}</div>
    </div>
  );
}
