import { useState } from 'react';
import { busyControl } from './busy';
import { Dialog } from './Dialog';
import { Field, SecretInput } from './fields';
import { useAction } from './useAction';

export interface SignInPair {
  username: string;
  password: string;
}

/** Both ways of signing in need a user name and a password. */
export function canSignIn(username: string, password: string): boolean {
  return username.trim() !== '' && password !== '';
}

/** The first user name offered: the host's own, or root. */
export function initialUser(hostUser: string | null | undefined): string {
  const u = (hostUser ?? '').trim();
  return u === '' ? 'root' : u;
}

/** Asks for a login after the host refused the saved one. "Войти" signs in once; "Сохранить
 *  пароль" stores the password in the host first (a failure stays in the prompt). Terminal tabs
 *  and file panes both use it. */
export function SignInPrompt({ hostName, hostUser, onCancel, onOnce, onSave }: {
  hostName: string;
  hostUser: string | null | undefined;
  onCancel: () => void;
  onOnce: (pair: SignInPair) => void;
  onSave: (pair: SignInPair) => Promise<void>;
}) {
  const [username, setUsername] = useState(() => initialUser(hostUser));
  const [password, setPassword] = useState('');
  const action = useAction();
  const ready = canSignIn(username, password) && !action.busy;
  const pair = () => ({ username: username.trim(), password });
  const once = () => {
    if (ready) onOnce(pair());
  };
  // A saved password ends the prompt: the tab closes it, so it stays busy until then.
  const save = async () => {
    if (ready) await action.run(() => onSave(pair()), () => {});
  };
  return (
    <Dialog
      title={`Вход в «${hostName}»`}
      subtitle="Не получилось войти сохранённым способом. Можно попробовать по логину и паролю."
      onClose={onCancel}
      width={440}
      error={action.error}
      footer={
        <>
          <button type="button" className="btn" onClick={onCancel}>Отмена</button>
          <button type="button" className="btn" {...busyControl(action.busy, !canSignIn(username, password))} onClick={() => void save()}>Сохранить пароль</button>
          <button type="button" className="btn primary" {...busyControl(action.busy, !canSignIn(username, password))} onClick={once}>Войти</button>
        </>
      }
    >
      <div className="stack signin-prompt">
        <Field label="Пользователь">
          <input className="input mono" value={username} autoComplete="off" spellCheck={false} onChange={(e) => setUsername(e.target.value)} />
        </Field>
        <Field label="Пароль">
          <SecretInput label="Пароль" value={password} autoComplete="off" autoFocus onChange={setPassword} onEnter={once} />
        </Field>
        <div className="muted small">Можно войти разово или сохранить пароль в хосте зашифрованным.</div>
      </div>
    </Dialog>
  );
}
