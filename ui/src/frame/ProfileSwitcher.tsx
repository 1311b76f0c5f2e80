// The profile switcher at the left end of the tabs bar. It joins two features, the profiles
// and the sync (a profile kept on a sync server is made with the sync's account form and
// enrolment), so it sits in the frame.
import { Fragment, useEffect, useState } from 'react';
import { app, useApp } from '../store';
import type { Profile } from '../profiles/types';
import { profilesArea, useProfiles } from '../profiles/area';
import { Icon, Dropdown, Dialog, PromptDialog, ConfirmDialog, Field, SecretInput, radioTabIndex, useAction, usePicker, useRadioKeys, busyControl } from '../base';
import { ProfileIcon } from '../profiles/ProfileIcon';
import { DEFAULT_PROFILE } from '../profiles/actions';
import { hostsText, probeSentence, profileLine } from '../profiles/model';
import { CLOUD_PROVIDERS, cloudProvider, type CloudKind, type ListedProvider } from '../lib/cloud';
import { AccountFields } from '../sync/AccountFields';
import { EnrolmentScreen } from '../sync/Enrolment';
import { EMPTY_ACCOUNT, SERVER_TITLE, accountReady, isEnrolment, profileParams, type AccountForm } from '../sync/model';
import type { Enrolment } from '../sync/types';
import '../profiles/profiles.css';
import '../sync/sync.css';

type Ask = null | { kind: 'new' } | { kind: 'rename'; profile: Profile } | { kind: 'delete'; profile: Profile };

/** The left end of the tabs bar: the current profile, and in the hosts section a menu of all. */
export function ProfileSwitcher() {
  const profiles = useProfiles((s) => s.profiles);
  const profileId = useApp((s) => s.profileId);
  const inHosts = useApp((s) => s.view.kind === 'section' && s.view.section === 'hosts');
  const current = profiles.find((p) => p.id === profileId);
  // Host counts change with every host saved; the menu shows them fresh.
  const picker = usePicker(() => void profilesArea.refresh());
  const { open } = picker;
  // One profile's step at a time; its row stays disabled while the step runs.
  const [busy, setBusy] = useState<string | null>(null);
  const action = useAction();
  const [ask, setAsk] = useState<Ask>(null);

  useEffect(() => {
    if (!inHosts) picker.close();
  }, [inHosts, picker.close]);

  const act = async (id: string, job: () => Promise<unknown>) => {
    setBusy(id);
    await action.run(job);
    setBusy(null);
  };

  const pickProfile = (p: Profile) => {
    picker.close();
    if (p.id !== profileId) void act(p.id, () => profilesArea.useProfile(p.id));
  };

  return (
    <>
      <button
        {...picker.button}
        type="button"
        className={`profile-switch${open ? ' open' : ''}`}
        title={current?.title ?? 'Локальный компьютер'}
        aria-label={`Профиль: ${current?.title ?? 'Локальный компьютер'}`}
        onClick={() => {
          // Outside the hosts section the switcher leads there; the menu of profiles opens in it.
          if (!inHosts) app.show('hosts');
          else picker.button.onClick();
        }}
        onKeyDown={(e) => {
          // Down opens the menu from anywhere: the page goes to the hosts section first.
          if (!inHosts && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) app.show('hosts');
          picker.button.onKeyDown(e);
        }}
      >
        <ProfileIcon profile={current} size={24} />
        <span className="profile-switch-title">{current?.title ?? 'Локальный компьютер'}</span>
        {inHosts && <Icon name="unfold_more" className="profile-switch-more" />}
      </button>
      {open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} className="profile-menu" label="Профили">
          {profiles.map((p) => {
            const cloud = cloudProvider(p.kind);
            const fed = !!cloud || p.kind === 'server';
            const rowBusy = busy === p.id;
            return (
              <div key={p.id} className={`profile-row${p.id === profileId ? ' current' : ''}`} data-profile={p.title}>
                <button type="button" role="menuitem" className="profile-pick" disabled={rowBusy} onClick={() => pickProfile(p)}>
                  <ProfileIcon profile={p} size={30} />
                  <span className="grow">
                    <span className="profile-name">{p.title}</span>
                    <span className="muted small">{profileLine(p)}</span>
                  </span>
                  {p.id === profileId && <Icon name="check" className="profile-tick" />}
                </button>
                <span className="profile-tools">
                  {fed && (
                    <button
                      type="button"
                      className="icon-btn small"
                      disabled={rowBusy}
                      title={cloud ? cloud.refreshList : 'Синхронизировать с полкой'}
                      aria-label={cloud ? cloud.refreshList : 'Синхронизировать с полкой'}
                      onClick={() => void act(p.id, () => profilesArea.syncProfile(p.id))}
                    >
                      <Icon name={rowBusy ? 'hourglass_top' : 'sync'} />
                    </button>
                  )}
                  {p.kind === 'local' && (
                    <button
                      type="button"
                      className="icon-btn small"
                      disabled={rowBusy}
                      title="Переименовать"
                      aria-label="Переименовать"
                      onClick={() => {
                        picker.close();
                        setAsk({ kind: 'rename', profile: p });
                      }}
                    >
                      <Icon name="edit" />
                    </button>
                  )}
                  {p.id !== DEFAULT_PROFILE && (
                    <button
                      type="button"
                      className="icon-btn small danger"
                      disabled={rowBusy}
                      title="Убрать профиль вместе с его хостами"
                      aria-label="Убрать профиль вместе с его хостами"
                      onClick={() => {
                        if (fed) {
                          void act(p.id, () => profilesArea.deleteProfile(p.id));
                        } else {
                          // Hosts of a local profile live nowhere else: ask first.
                          picker.close();
                          setAsk({ kind: 'delete', profile: p });
                        }
                      }}
                    >
                      <Icon name="delete" />
                    </button>
                  )}
                </span>
              </div>
            );
          })}
          <div className="menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              picker.close();
              setAsk({ kind: 'new' });
            }}
          >
            <Icon name="add" />
            <span>Добавить профиль</span>
          </button>
          {action.error && <div className="alert small profile-error">{action.error}</div>}
        </Dropdown>
      )}
      {ask?.kind === 'new' && <NewProfileDialog onClose={() => setAsk(null)} />}
      {ask?.kind === 'rename' && (
        <PromptDialog
          title="Переименовать профиль"
          label="Название"
          initial={ask.profile.title}
          confirm="Переименовать"
          onDone={(title) => {
            const p = ask.profile;
            setAsk(null);
            if (title && title !== p.title) void act(p.id, () => profilesArea.renameProfile(p.id, title));
          }}
        />
      )}
      {ask?.kind === 'delete' && (
        <ConfirmDialog
          title={`Удалить профиль «${ask.profile.title}»?`}
          text={ask.profile.hosts === 0 ? 'Хостов в нём нет.' : `В нём ${hostsText(ask.profile.hosts)}: они будут стёрты из ядра вместе с профилем.`}
          confirm="Удалить профиль"
          onClose={() => setAsk(null)}
          run={() => profilesArea.deleteProfile(ask.profile.id)}
        />
      )}
    </>
  );
}

type NewKind = 'local' | CloudKind | 'server';

/** The fields of a new cloud profile; they belong to one provider. */
interface CloudForm {
  kind: CloudKind;
  title: string;
  token: string;
  /** What the token's probe found, as said; adding waits for it. */
  probe: string | null;
}

const freshCloud = (p: ListedProvider): CloudForm => ({ kind: p.kind, title: p.title, token: '', probe: null });

/** "Новый профиль": where the hosts come from: this computer, a cloud account whose token is
 *  probed first, or an account at a sync server (whose fresh second factor is enrolled here). */
function NewProfileDialog({ onClose }: { onClose: () => void }) {
  const [kind, setKind] = useState<NewKind>('local');
  const [title, setTitle] = useState('');
  const [cloud, setCloud] = useState<CloudForm>(() => freshCloud(CLOUD_PROVIDERS[0]));
  const provider = cloudProvider(kind);
  const [serverTitle, setServerTitle] = useState(SERVER_TITLE);
  const [account, setAccount] = useState<AccountForm>(EMPTY_ACCOUNT);
  const [passphrase, setPassphrase] = useState('');
  // The enrolment's key lives here only until the dialog closes or the code is confirmed.
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const action = useAction();
  const radioKeys = useRadioKeys();
  // The card's main field takes the focus when the dialog opens and after a click on a card,
  // as the person is about to fill it in; a card chosen from the keyboard keeps it, so the
  // arrows go on choosing and the fields are reached with Tab.
  const [fieldFocus, setFieldFocus] = useState(true);
  const ready =
    kind === 'local' ? title.trim() !== '' : provider ? cloud.probe !== null : accountReady(account) && passphrase.trim() !== '';
  const ok = ready && !action.busy;
  const connectServer = async (code?: string) => {
    let made = false;
    await action.run(async () => {
      const answer = await profilesArea.createServerProfile(profileParams(serverTitle, passphrase, account, code));
      if (isEnrolment(answer)) setEnrolment({ otpauth: answer.otpauth, key: answer.key });
      else made = true;
    });
    if (made) {
      setEnrolment(null);
      onClose();
    }
  };
  const choose = (k: NewKind, byPointer: boolean) => {
    setFieldFocus(byPointer);
    setKind(k);
    // Another provider's card starts its fields afresh: a token is one account's.
    const p = cloudProvider(k);
    if (p && p.kind !== cloud.kind) setCloud(freshCloud(p));
  };
  const create = async () => {
    if (!ok) return;
    if (kind === 'local') await action.run(() => profilesArea.createLocalProfile(title.trim()), onClose);
    else if (provider) await action.run(() => profilesArea.createCloudProfile(provider.kind, cloud.title.trim() || provider.title, cloud.token.trim()), onClose);
    else await connectServer();
  };
  const check = async (p: ListedProvider) => {
    setCloud((c) => ({ ...c, probe: null }));
    await action.run(async () => {
      const found = await profilesArea.probeToken(cloud.token.trim());
      setCloud((c) => (c.kind === p.kind ? { ...c, probe: probeSentence(p, found) } : c));
    });
  };
  const card = (k: NewKind, i: number, icon: React.ReactNode, name: string, note: string) => (
    <button
      key={k}
      type="button"
      role="radio"
      aria-checked={kind === k}
      tabIndex={radioTabIndex(kind === k, i === 0, true)}
      className={`kind-card${kind === k ? ' on' : ''}`}
      // A click from the keys (the arrows', Space's, Enter's) has no pointer's press count.
      onClick={(e) => choose(k, e.detail > 0)}
    >
      {icon}
      <span className="grow">
        <span className="row-title">{name}</span>
        <span className="muted small line-block">{note}</span>
      </span>
      <Icon name={kind === k ? 'radio_button_checked' : 'radio_button_unchecked'} className="kind-mark" />
    </button>
  );
  if (enrolment) {
    return (
      <Dialog title="Новый профиль" subtitle="Второй ключ" onClose={onClose} width={480}>
        <EnrolmentScreen enrolment={enrolment} busy={action.busy} error={action.error} onConfirm={(code) => void connectServer(code)} />
      </Dialog>
    );
  }
  return (
    <Dialog
      title="Новый профиль"
      subtitle="Откуда берём хосты"
      onClose={onClose}
      width={480}
      error={action.error}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          {provider && (
            <button type="button" className="btn" {...busyControl(action.busy, cloud.token.trim() === '')} onClick={() => void check(provider)}>Проверить</button>
          )}
          <button type="button" className="btn primary" {...busyControl(action.busy, !ready)} onClick={() => void create()}>
            {kind === 'local' ? 'Создать' : provider ? 'Добавить' : account.mode === 'login' ? 'Войти' : 'Зарегистрироваться'}
          </button>
        </>
      }
    >
      <div className="kind-cards" role="radiogroup" aria-label="Откуда берём хосты" onKeyDown={radioKeys}>
        {card('local', 0, <ProfileIcon profile={null} size={32} />, 'Этот компьютер', 'Свой список хостов: хранится в ядре, как и основной')}
        {CLOUD_PROVIDERS.map((p, i) => card(p.kind, i + 1, <ProfileIcon profile={{ id: 'new', kind: p.kind, title: p.title }} size={32} />, p.title, p.note))}
        {card('server', CLOUD_PROVIDERS.length + 1, <ProfileIcon profile={{ id: 'new', kind: 'server', title: serverTitle, hosts: 0 } as Profile} size={32} />, 'Свой backend', 'Полка на сервере Orvanel, запечатанная парольной фразой')}
      </div>
      {kind === 'local' ? (
        <Field label="Название">
          <input
            className="input"
            value={title}
            autoFocus={fieldFocus}
            placeholder="Работа"
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void create();
            }}
          />
        </Field>
      ) : provider ? (
        <Fragment key={provider.kind}>
          <Field label="Название">
            <input
              className="input"
              value={cloud.title}
              onChange={(e) => {
                const typed = e.target.value;
                setCloud((c) => ({ ...c, title: typed }));
              }}
            />
          </Field>
          <Field label={provider.tokenLabel}>
            <SecretInput
              label={provider.tokenLabel}
              value={cloud.token}
              autoFocus={fieldFocus}
              onChange={(v) => setCloud((c) => ({ ...c, token: v, probe: null }))}
              onEnter={() => void (cloud.probe ? create() : check(provider))}
            />
          </Field>
          {cloud.probe && <div className="probe-note" role="status">{cloud.probe}</div>}
        </Fragment>
      ) : (
        <>
          <Field label="Название">
            <input className="input" value={serverTitle} onChange={(e) => setServerTitle(e.target.value)} />
          </Field>
          <AccountFields form={account} onChange={setAccount} onEnter={() => void create()} />
          <Field label="Парольная фраза полки" hint="одна и та же на каждом устройстве, что пользуется этой полкой">
            <SecretInput label="Парольная фраза полки" value={passphrase} onChange={setPassphrase} onEnter={() => void create()} />
          </Field>
        </>
      )}
    </Dialog>
  );
}
