import { useState } from 'react';
import { checkKey, saveConfig } from './actions';
import { Field, SecretInput, Segmented, useAction, busyControl } from '../base';
import type { AssistantSave } from './methods';
import { balanceLine, clampHistory, cliTool, isGateway, modelMissing, MODES, PROVIDERS, type ModeId, type ProviderId } from './logic';
import { useAssistantSettings, type AssistantSettings } from './settings';
import { ModelPicker } from './ModelPicker';
import './assistant.css';

const STORED = 'ключ сохранён — введите новый, чтобы заменить';

/** Settings page "Ассистент": the provider, its keys, the default model and mode. */
export function AssistantPage() {
  const s = useAssistantSettings();
  if (!s.view) return <div className="muted">Спрашиваем ядро…</div>;
  const title = PROVIDERS.find((p) => p.id === s.provider)?.title ?? s.provider;
  return (
    <div className="stack ai-page">
      <div className="block">
        <div className="block-title">Источник ответов</div>
        <Segmented<ProviderId>
          label="Источник ответов"
          value={s.provider}
          options={PROVIDERS.map((p) => ({ value: p.id, label: p.title }))}
          onChange={(v) => s.change({ provider: v })}
        />
        <div className="muted small">{PROVIDERS.find((p) => p.id === s.provider)?.note}</div>
      </div>
      {s.provider === 'open-router' && <OpenRouterKeys s={s} />}
      {s.provider === 'proxy-api' && <ProxyApiKey s={s} />}
      {!isGateway(s.provider) && <CliState s={s} />}
      {isGateway(s.provider) && s.keySet && (
        <div className="block stack">
          <div>{s.balance ? balanceLine(s.balance) : `${title} не ответил про деньги`}</div>
          <div className="muted small">Моделей доступно: {s.models.length > 0 ? s.models.length : 'список загружается'}</div>
          <Field label="Модель по умолчанию" group error={modelMissing(s.model, s.listed, title)}>
            <ModelPicker s={s} whole />
          </Field>
        </div>
      )}
      <div className="block">
        <div className="block-title">Режим по умолчанию</div>
        <Segmented<ModeId> label="Режим по умолчанию" value={s.mode} options={MODES.map((m) => ({ value: m.id, label: m.title }))} onChange={(v) => s.change({ mode: v })} />
        <div className="muted small">{MODES.find((m) => m.id === s.mode)?.note}</div>
      </div>
      <HistoryLimit s={s} />
      {s.provider === 'open-router' && s.keySet && (
        <label className="row">
          <input type="checkbox" checked={s.view.reasoning === true} onChange={(e) => s.change({ reasoning: e.target.checked })} />
          <span>Просить модель рассуждать</span>
          <span className="muted small">— ответы точнее, но медленнее и дороже</span>
        </label>
      )}
    </div>
  );
}

/** Saves the typed keys; when the answer says the key is stored, checks it with the provider. */
function useKeySave(s: AssistantSettings) {
  const action = useAction();
  const [note, setNote] = useState<string | null>(null);
  const save = async (patch: Partial<AssistantSave>, stored: (v: Awaited<ReturnType<typeof s.reload>>) => boolean) => {
    setNote(null);
    await action.run(async () => {
      try {
        const v = await saveConfig(patch);
        if (stored(v)) {
          await checkKey();
          setNote('Ключ принят.');
        }
      } finally {
        await s.reload();
      }
    });
  };
  return { action, note, save };
}

function OpenRouterKeys({ s }: { s: AssistantSettings }) {
  const [key, setKey] = useState('');
  const [manage, setManage] = useState('');
  const { action, note, save } = useKeySave(s);
  const submit = () => {
    const patch: Partial<AssistantSave> = {};
    if (key) patch.apiKey = key;
    if (manage) patch.manageKey = manage;
    setKey('');
    setManage('');
    void save(patch, (v) => v?.hasApiKey === true);
  };
  return (
    <div className="block stack">
      <Field label="Ключ OpenRouter" hint="Ключ хранится зашифрованным и больше не показывается. Платить OpenRouter нужно картой, которую он принимает.">
        <SecretInput label="Ключ OpenRouter" value={key} onChange={setKey} placeholder={s.view?.hasApiKey ? STORED : ''} onEnter={submit} />
      </Field>
      <Field label="Ключ управления" hint="С ним виден весь счёт; без него — только траты и потолок самого ключа.">
        <SecretInput label="Ключ управления" value={manage} onChange={setManage} placeholder={s.view?.hasManageKey ? STORED : 'необязательно'} onEnter={submit} />
      </Field>
      <div className="row">
        <button type="button" className="btn primary" {...busyControl(action.busy, (!key && !manage))} onClick={submit}>Сохранить</button>
        {s.view?.hasApiKey && <button type="button" className="btn" {...busyControl(action.busy)} onClick={() => void save({ apiKey: '' }, () => false)}>Забыть ключ</button>}
        {s.view?.hasManageKey && <button type="button" className="btn" {...busyControl(action.busy)} onClick={() => void save({ manageKey: '' }, () => false)}>Забыть ключ управления</button>}
      </div>
      {note && <div className="ai-ok">{note}</div>}
      {action.error && <div className="alert small">{action.error}</div>}
    </div>
  );
}

function ProxyApiKey({ s }: { s: AssistantSettings }) {
  const [key, setKey] = useState('');
  const { action, note, save } = useKeySave(s);
  const submit = () => {
    if (!key) return;
    const patch = { proxyapiKey: key };
    setKey('');
    void save(patch, (v) => v?.hasProxyApiKey === true);
  };
  return (
    <div className="block stack">
      <Field label="Ключ ProxyAPI" hint="Ключ хранится зашифрованным и больше не показывается. ProxyAPI принимает российские карты.">
        <SecretInput label="Ключ ProxyAPI" value={key} onChange={setKey} placeholder={s.view?.hasProxyApiKey ? STORED : ''} onEnter={submit} />
      </Field>
      <div className="row">
        <button type="button" className="btn primary" {...busyControl(action.busy, !key)} onClick={submit}>Сохранить</button>
        {s.view?.hasProxyApiKey && <button type="button" className="btn" {...busyControl(action.busy)} onClick={() => void save({ proxyapiKey: '' }, () => false)}>Забыть ключ</button>}
      </div>
      {note && <div className="ai-ok">{note}</div>}
      {action.error && <div className="alert small">{action.error}</div>}
    </div>
  );
}

function CliState({ s }: { s: AssistantSettings }) {
  const { tool, login } = cliTool(s.provider);
  const state = s.cli?.[tool as 'claude' | 'codex'];
  let text = 'Проверяем, установлен ли инструмент…';
  if (!s.detecting && state) {
    if (state.installed && state.authed) text = `«${tool}» установлен и авторизован — можно спрашивать. Отвечает одним сообщением, без доступа к файлам и командам этого компьютера.`;
    else if (state.installed) text = `«${tool}» установлен, но вход не выполнен. Откройте терминал на этом компьютере, выполните «${login}» и нажмите «Проверить снова».`;
    else text = `Не нашли «${tool}» в PATH. Установите инструмент из его официальной поставки, затем нажмите «Проверить снова».`;
  }
  return (
    <div className="block stack">
      <div>{text}</div>
      <div>
        <button type="button" className="btn" disabled={s.detecting} onClick={s.detect}>Проверить снова</button>
      </div>
    </div>
  );
}

function HistoryLimit({ s }: { s: AssistantSettings }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <Field label="Контекст из прошлых задач" hint="Сколько прошлых задач показывать модели; 0 — не показывать.">
      <input
        className="input"
        type="number"
        min={0}
        max={200}
        value={typed ?? String(s.view?.historyLimit ?? 20)}
        onChange={(e) => setTyped(e.target.value)}
        onBlur={() => {
          if (typed === null) return;
          const n = clampHistory(typed);
          setTyped(null);
          s.change({ historyLimit: n });
        }}
      />
    </Field>
  );
}

