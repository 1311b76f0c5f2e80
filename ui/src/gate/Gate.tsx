import { useState, type FormEvent } from 'react';
import { app, useApp } from '../store';
import { isDesktop } from '../rpc/bridge';
import { Field, Icon, busyControl } from '../base';
import { WindowButtons, useWindowDrag } from '../frame/windowChrome';

/** What the page shows until someone is signed in: start-up, connection trouble, first account
 *  or sign-in, picked by the channel status. */
export function Gate() {
  const provider = useApp((s) => s.provider);
  const status = useApp((s) => s.status);
  const needsBootstrap = useApp((s) => s.needsBootstrap);
  const drag = useWindowDrag();

  let body;
  if (!provider) {
    body = <Waiting title="Запускаем ядро" />;
  } else if (status === 'connecting') {
    body = <Waiting title={`Подключаемся к ${provider.label}`} />;
  } else if (status === 'closed' || status === 'idle') {
    body = (
      <div className="gate-card" data-screen="silent">
        <div className="gate-icon warn"><Icon name="cloud_off" /></div>
        <h1>Ядро не отвечает</h1>
        <p>{`${provider.label} не отвечает по адресу ${provider.url}. Клиент сам продолжает переподключаться.`}</p>
        <button type="button" className="btn primary wide" onClick={() => void app.useProvider(provider)}>Повторить</button>
      </div>
    );
  } else if (needsBootstrap) {
    body = <SignIn first />;
  } else {
    body = <SignIn first={false} />;
  }

  return (
    <div className="gate">
      {isDesktop() && (
        <div className="gate-drag" {...drag}>
          <div className="grow" />
          <WindowButtons />
        </div>
      )}
      <div className="gate-center">
        <div className="gate-brand">
          <Icon name="satellite_alt" fill />
          <span>Orvanel</span>
        </div>
        {body}
      </div>
    </div>
  );
}

function Waiting({ title }: { title: string }) {
  return (
    <div className="gate-card" data-screen="waiting">
      <div className="gate-icon"><span className="spinner" /></div>
      <h1>{title}</h1>
      <p>Ждём ответ ядра.</p>
    </div>
  );
}

function SignIn({ first }: { first: boolean }) {
  const label = useApp((s) => s.provider?.label ?? '');
  const busy = useApp((s) => s.authBusy);
  const error = useApp((s) => s.authError);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [code, setCode] = useState('');
  const [word, setWord] = useState('');
  const name = username.trim();
  const mismatch = first && repeat !== '' && repeat !== password;
  const ready = name !== '' && password !== '' && !busy && !mismatch;
  const submit = (ev: FormEvent) => {
    ev.preventDefault();
    if (!ready) return;
    void (first ? app.bootstrap(name, password, word.trim()) : app.login(name, password, code.trim()));
  };
  return (
    <form className="gate-card" data-screen={first ? 'bootstrap' : 'login'} onSubmit={submit}>
      <h1>{first ? 'Первый вход' : 'Вход'}</h1>
      <p>
        {first
          ? 'На этом сервере ещё нет пользователей. Создайте учётную запись администратора: сервер, открытый в сеть, просит слово регистрации, которое задал его владелец.'
          : label}
      </p>
      <Field label="Имя пользователя">
        <input className="input" name="username" autoComplete="username" autoFocus value={username} onChange={(e) => setUsername(e.target.value)} />
      </Field>
      <Field label="Пароль">
        <input className="input" name="password" type="password" autoComplete={first ? 'new-password' : 'current-password'} value={password} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {first && (
        <Field label="Пароль ещё раз">
          <input className="input" name="repeat" type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        </Field>
      )}
      {first ? (
        <Field label="Слово регистрации">
          <input className="input" name="word" type="password" autoComplete="off" value={word} onChange={(e) => setWord(e.target.value)} />
        </Field>
      ) : (
        <Field label="Код из приложения">
          <input
            className="input"
            name="code"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="если включён второй ключ"
            value={code}
            onChange={(e) => setCode(e.target.value)}
          />
        </Field>
      )}
      {mismatch && <div className="alert">Пароли не совпадают</div>}
      {error && <div className="alert" role="alert">{error}</div>}
      <button type="submit" className="btn primary wide" {...busyControl(busy, name === '' || password === '' || mismatch)}>{first ? 'Создать и войти' : 'Войти'}</button>
    </form>
  );
}
