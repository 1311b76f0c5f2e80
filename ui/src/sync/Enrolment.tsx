import { useState } from 'react';
import { busyControl, Field, Icon } from '../base';
import { QrCode } from './QrCode';
import { codeReady } from './model';
import type { Enrolment } from './types';

export const ENROL_TEXT =
  'Запись заведена. Осталось привязать второй ключ: отсканируйте QR в Google Authenticator, Authy или похожем приложении и наберите код, который оно покажет. Дальше вход — по паролю и этому коду.';

/** The second factor's enrolment: the key as a QR code and as text, and the first code. The key
 *  lives only in the caller's state while this screen is up; nothing keeps it. */
export function EnrolmentScreen({ enrolment, busy, error, onConfirm }: {
  enrolment: Enrolment;
  busy: boolean;
  error: string | null;
  onConfirm: (code: string) => void;
}) {
  const [code, setCode] = useState('');
  const [copied, setCopied] = useState(false);
  const ok = codeReady(code) && !busy;
  const confirm = () => {
    if (ok) onConfirm(code.trim());
  };
  return (
    <div className="enrol stack" data-enrolment>
      <p className="enrol-text">{ENROL_TEXT}</p>
      <QrCode text={enrolment.otpauth} label="QR-код второго ключа" />
      <Field label="Ключ, если QR не отсканировать">
        <span className="enrol-key">
          <input className="input mono" readOnly value={enrolment.key} onFocus={(e) => e.currentTarget.select()} />
          <button
            type="button"
            className="btn"
            onClick={() => {
              void navigator.clipboard?.writeText(enrolment.key).then(() => setCopied(true), () => setCopied(false));
            }}
          >
            <Icon name={copied ? 'check' : 'content_copy'} />
            Скопировать ключ
          </button>
        </span>
      </Field>
      <Field label="Код из приложения">
        <input
          className="input mono"
          value={code}
          autoFocus
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="6 цифр"
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') confirm();
          }}
        />
      </Field>
      <div>
        <button type="button" className="btn primary" {...busyControl(busy, !codeReady(code))} onClick={confirm}>Подтвердить и войти</button>
      </div>
      {error && (
        <div className="alert" role="alert">
          <Icon name="error" /> {error}
        </div>
      )}
    </div>
  );
}
