import { useCallback, useEffect, useRef, useState } from 'react';
import { busyControl, Field, focusSoon, Icon, SecretInput, Segmented, useAction } from '../base';
import { connectServer, forgetServer, publishServer, serverStatus, setAutoSync, setPassphrase, syncNow, syncPull, syncPush, syncStatus } from './actions';
import { app } from '../store';
import { AccountFields } from './AccountFields';
import { EnrolmentScreen } from './Enrolment';
import { findDevices } from './peers';
import { usePoll } from './poll';
import {
  EMPTY_ACCOUNT, accountReady, connectParams, isEnrolment, lastSyncedText, peersText, publishParams, republishName,
  syncResultText, type AccountForm, type SyncStep,
} from './model';
import type { Enrolment, ServerStatus, SyncStatus } from './types';
import './sync.css';

const POLL_MS = 5000;

/** Settings page "Свои устройства": the account at the sync server, this computer published to
 *  the person's other devices, the devices found, and the host list kept in the server's vault. */
export function DevicesPage() {
  const [status, setStatus] = useState<ServerStatus | null>(null);
  const [sync, setSync] = useState<SyncStatus | null>(null);
  const action = useAction();
  const [note, setNote] = useState<string | null>(null);

  const readSync = useCallback(async () => {
    try {
      setSync(await syncStatus());
    } catch {
      // The sync part stays empty; its buttons wait for a known pass phrase.
      setSync(null);
    }
  }, []);
  const read = useCallback(async () => {
    const s = await serverStatus();
    setStatus(s);
    if (s.url) await readSync();
    else setSync(null);
  }, [readSync]);

  useEffect(() => {
    read().catch((err) => action.fail(err));
  }, [read, action.fail]);
  usePoll(status?.publishing === true, POLL_MS, read);

  const run = async (work: () => Promise<string | null | void>) => {
    setNote(null);
    await action.run(async () => {
      const said = await work();
      if (said) setNote(said);
    });
  };

  let body: React.ReactNode;
  if (!status) body = <div className="muted" role="status">Спрашиваем ядро…</div>;
  else if (!status.url) body = <SignIn busy={action.busy} run={run} onDone={read} error={action.error} />;
  else {
    const patchSync = (patch: Partial<SyncStatus>) =>
      setSync((s) => ({ hasPassphrase: false, lastSyncedAt: null, autoSync: false, ...s, ...patch }));
    body = <Account status={status} sync={sync} busy={action.busy} run={run} setStatus={setStatus} read={read} readSync={readSync} patchSync={patchSync} />;
  }

  return (
    <div className="stack devices-page">
      {body}
      {!(status && !status.url) && action.error && (
        <div className="alert" role="alert">
          <Icon name="error" /> {action.error}
        </div>
      )}
      {note && <div className="note" role="status">{note}</div>}
    </div>
  );
}

type Run = (work: () => Promise<string | null | void>) => Promise<void>;

function SignIn({ busy, run, onDone, error }: { busy: boolean; run: Run; onDone: () => Promise<void>; error: string | null }) {
  const [form, setForm] = useState<AccountForm>(EMPTY_ACCOUNT);
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const ok = accountReady(form) && !busy;

  const connect = (code?: string) =>
    run(async () => {
      const answer = await connectServer(connectParams(form, code));
      if (isEnrolment(answer)) {
        setEnrolment({ otpauth: answer.otpauth, key: answer.key });
        return;
      }
      setEnrolment(null);
      setForm((f) => ({ ...f, password: '', word: '', code: '' }));
      await onDone();
      // The form gives way to the account: the keys go on at its first switch.
      focusSoon(() => document.querySelector<HTMLElement>('.devices-page [data-publish-switch]'));
    });

  if (enrolment) {
    return (
      <div className="block">
        <EnrolmentScreen enrolment={enrolment} busy={busy} error={error} onConfirm={(code) => void connect(code)} />
      </div>
    );
  }
  return (
    <div className="block stack">
      <p className="muted">
        Один сервер Orvanel объединяет устройства одного человека: войдите на нём с каждого своего компьютера под
        одной записью, и они увидят друг друга. Слово для регистрации даёт тот, кто держит сервер; оно нужно только на
        первом устройстве.
      </p>
      <AccountFields form={form} onChange={setForm} onEnter={() => void (ok && connect())} />
      <div>
        <button type="button" className="btn primary" {...busyControl(busy, !accountReady(form))} onClick={() => void connect()}>
          {form.mode === 'login' ? 'Войти' : 'Зарегистрироваться'}
        </button>
      </div>
      {error && (
        <div className="alert" role="alert">
          <Icon name="error" /> {error}
        </div>
      )}
    </div>
  );
}

function Account({ status, sync, busy, run, setStatus, read, readSync, patchSync }: {
  status: ServerStatus;
  sync: SyncStatus | null;
  busy: boolean;
  run: Run;
  setStatus: (s: ServerStatus) => void;
  read: () => Promise<void>;
  readSync: () => Promise<void>;
  patchSync: (patch: Partial<SyncStatus>) => void;
}) {
  const [name, setName] = useState(status.name ?? '');
  const editing = useRef(false);
  const [phrase, setPhrase] = useState('');
  // The poll brings the published name back; it does not overwrite what is being typed.
  useEffect(() => {
    if (!editing.current) setName(status.name ?? '');
  }, [status.name]);

  const publish = (on: boolean, as: string) =>
    run(async () => {
      setStatus(await publishServer(publishParams(on, as)));
    });
  const vaultStep = (step: SyncStep) =>
    run(async () => {
      const r = step === 'now' ? await syncNow() : step === 'push' ? await syncPush() : await syncPull();
      await readSync();
      if (step !== 'push') await app.loadProfileData();
      return syncResultText(step, r);
    });
  const hasPhrase = sync?.hasPassphrase === true;
  const auto = sync?.autoSync === true;

  return (
    <>
      <div className="block stack">
        <div>
          <div className="kv"><span className="muted">Сервер</span><span className="mono">{status.url}</span></div>
          <div className="kv"><span className="muted">Вошли как</span><span>{status.username}</span></div>
        </div>
        <label className="sync-check">
          <input type="checkbox" role="switch" data-publish-switch checked={status.publishing} {...busyControl(busy)} onChange={(e) => void publish(e.target.checked, name)} />
          <span>Показывать этот компьютер как хост</span>
        </label>
        <Field label="Под каким именем">
          <input
            className="input"
            value={name}
            disabled={busy}
            onFocus={() => (editing.current = true)}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => {
              editing.current = false;
              const again = republishName(status.publishing, name, status.name);
              if (again) void publish(true, again);
            }}
          />
        </Field>
        {status.publishing && (status.online
          ? <div className="note" data-publish="online">Компьютер в сети — его видно с других устройств.</div>
          : <div className="alert" data-publish="offline"><Icon name="cloud_off" /> Связи с сервером сейчас нет, пробуем заново каждые 15 секунд.</div>)}
        {!status.sshReady && (
          <div className="alert"><Icon name="warning" /> На этом компьютере не открыт ssh — включите удалённый вход в настройках системы, иначе подключаться будет некуда.</div>
        )}
        <div className="sync-buttons">
          <button
            type="button"
            className="btn"
            {...busyControl(busy)}
            onClick={() =>
              void run(async () => {
                return peersText(await findDevices());
              })
            }
          >
            <Icon name="travel_explore" />
            Найти устройства
          </button>
          <button
            type="button"
            className="btn danger"
            {...busyControl(busy)}
            onClick={() =>
              void run(async () => {
                await forgetServer();
                await read();
              })
            }
          >
            <Icon name="logout" />
            Выйти с сервера
          </button>
        </div>
      </div>

      <div className="block stack">
        <div className="block-title">Парольная фраза синхронизации</div>
        {hasPhrase && (
          <div className="muted small">Фраза уже задана. Новая заменит её — и должна быть одной и той же на всех ваших устройствах.</div>
        )}
        <div className="sync-phrase">
          <SecretInput
            label="Парольная фраза синхронизации"
            value={phrase}
            placeholder={hasPhrase ? 'сменить фразу' : 'придумайте фразу'}
            onChange={setPhrase}
            onEnter={() => undefined}
          />
          <button
            type="button"
            className="btn"
            {...busyControl(busy, phrase.trim() === '')}
            onClick={() =>
              void run(async () => {
                const r = await setPassphrase(phrase.trim());
                setPhrase('');
                patchSync({ hasPassphrase: r.hasPassphrase });
                // The emptied field leaves this button unavailable; what the phrase opened is
                // the shelf's first step.
                focusSoon(() => document.querySelector<HTMLElement>('.devices-page [data-vault-step]:not(:disabled)'));
              })
            }
          >
            Сохранить фразу
          </button>
        </div>
      </div>

      <div className="block stack">
        <div className="block-title">Как обновлять полку</div>
        <Segmented
          label="Как обновлять полку"
          value={auto ? 'auto' : 'manual'}
          options={[
            { value: 'auto', label: 'Автоматически', disabled: !sync ? 'Подождите' : null },
            { value: 'manual', label: 'Вручную', disabled: !sync ? 'Подождите' : null },
          ]}
          busy={busy}
          onChange={(v) =>
            void run(async () => {
              const r = await setAutoSync(v === 'auto');
              patchSync({ autoSync: r.autoSync });
            })
          }
        />
        <div className="muted small">
          {auto
            ? 'Полка обновляется сама после каждого изменения хоста.'
            : 'Полка меняется только по кнопкам ниже.'}
        </div>
        <div className="sync-buttons">
          {auto ? (
            <button type="button" className="btn primary" data-vault-step {...busyControl(busy, !hasPhrase)} onClick={() => void vaultStep('now')}>
              <Icon name="sync" />
              Синхронизировать сейчас
            </button>
          ) : (
            <>
              <button type="button" className="btn" data-vault-step {...busyControl(busy, !hasPhrase)} onClick={() => void vaultStep('push')}>
                <Icon name="cloud_upload" />
                Экспортировать в облако
              </button>
              <button type="button" className="btn" {...busyControl(busy, !hasPhrase)} onClick={() => void vaultStep('pull')}>
                <Icon name="cloud_download" />
                Импортировать из облака
              </button>
            </>
          )}
        </div>
        <div className="muted small" data-last-sync>{lastSyncedText(sync?.lastSyncedAt)}</div>
        {sync?.clockWarning && (
          <div className="alert small" role="status" data-clock-warning>
            <Icon name="warning" /> {sync.clockWarning}
          </div>
        )}
      </div>
    </>
  );
}
