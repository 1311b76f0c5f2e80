import { Field, SecretInput, Segmented } from '../base';
import { OFFICIAL_SERVER, type AccountForm, type AccountMode } from './model';

const MODES = [
  { value: 'login', label: 'Вход' },
  { value: 'register', label: 'Регистрация' },
] as const;

/** Sign-in or registration at a sync server: the fields the profile dialog and the devices page
 *  share. */
export function AccountFields({ form, onChange, onEnter, disabled = false }: {
  form: AccountForm;
  onChange: (f: AccountForm) => void;
  onEnter?: () => void;
  disabled?: boolean;
}) {
  const set = (patch: Partial<AccountForm>) => onChange({ ...form, ...patch });
  const official = form.official;
  const enter = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' && onEnter) onEnter();
  };
  return (
    <>
      <Field label="Вход или регистрация" group>
        <Segmented<AccountMode> label="Вход или регистрация" value={form.mode} options={MODES} onChange={(mode) => set({ mode })} />
      </Field>
      <Field label="Адрес сервера">
        <input
          className="input"
          value={form.url}
          readOnly={official}
          disabled={disabled}
          placeholder="https://sync.example.ru"
          spellCheck={false}
          onChange={(e) => set({ url: e.target.value })}
          onKeyDown={enter}
        />
      </Field>
      {/* A build that names no official server has nothing for this switch to put in. */}
      {OFFICIAL_SERVER !== '' && (
        <label className="check-row">
          <input
            type="checkbox"
            checked={official}
            disabled={disabled}
            onChange={(e) => set({ official: e.target.checked, url: e.target.checked ? OFFICIAL_SERVER : '' })}
          />
          <span>Официальный сервер Orvanel</span>
        </label>
      )}
      <Field label="Имя">
        <input className="input" value={form.username} disabled={disabled} autoComplete="username" spellCheck={false} onChange={(e) => set({ username: e.target.value })} onKeyDown={enter} />
      </Field>
      <Field label="Пароль">
        <SecretInput label="Пароль" value={form.password} autoComplete={form.mode === 'login' ? 'current-password' : 'new-password'} onChange={(password) => set({ password })} onEnter={onEnter} />
      </Field>
      {form.mode === 'register' ? (
        <Field label="Слово для регистрации" hint="если его нет в ссылке">
          <SecretInput label="Слово для регистрации" value={form.word} onChange={(word) => set({ word })} onEnter={onEnter} />
        </Field>
      ) : (
        <Field label="Код из приложения">
          <input className="input mono" value={form.code} disabled={disabled} inputMode="numeric" autoComplete="one-time-code" placeholder="6 цифр" onChange={(e) => set({ code: e.target.value })} onKeyDown={enter} />
        </Field>
      )}
    </>
  );
}
