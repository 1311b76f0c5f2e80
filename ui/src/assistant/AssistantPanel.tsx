import { useEffect, useRef, useState } from 'react';
import { ask, pastPrompts, rememberPrompt } from './actions';
import { focusSoon, Icon, Select, tabbables } from '../base';
import { app } from '../store';
import { useHosts } from '../store/hosts';
import { addressLine } from '../lib/hosts';
import { presetSettingsPage } from '../store/settingsPage';
import {
  cliTool,
  confirmPending,
  firstMessages,
  isGateway,
  balanceShort,
  outputPreview,
  runLoop,
  FIRST_LOOK,
  HISTORY_FALLBACK,
  MODES,
  PROVIDERS,
  STEP_LIMIT,
  STOPPED,
  modelMissing,
  type FeedEntry,
  type LoopEnd,
  type LoopOps,
  type ModeId,
  type Pending,
  type ProviderId,
} from './logic';
import { useAssistantSettings, type AssistantSettings } from './settings';
import { ModelPicker } from './ModelPicker';
import './assistant.css';

const EMPTY = 'Напишите, что нужно сделать на этой машине. Ассистент видит только вывод терминала — и решает сам, сколько строк ему посмотреть.';
const CLI_TOOLTIP = 'Отвечает разово, без доступа к файлам и командам этого компьютера';

function openSettings() {
  presetSettingsPage('assistant');
  app.show('settings');
  // The terminal's tab is hidden now: the keys go on in the assistant's settings, once its page
  // (loaded on first use) is there.
  focusSoon(() => {
    const page = document.querySelector<HTMLElement>('.settings-body .ai-page');
    return page ? tabbables(page)[0] : null;
  });
}

/** What the panel uses of the live terminal beside it. The terminal's side panel hands it in
 *  through its slot; the frame joins the two (frame/views.tsx), so the two shapes are checked
 *  against each other there. */
export interface TerminalOps {
  /** Runs a command and gives back what it printed. */
  run(command: string): Promise<string>;
  /** The last n rows of the screen and scrollback. */
  tail(n: number): string;
  /** Types text into the shell without Enter. */
  insert(text: string): void;
  /** A full-screen program holds the terminal. */
  altScreen(): boolean;
}

/** The assistant in a terminal's side panel: a task in words, solved by a model with commands
 *  in this terminal. Every text from the model is shown as text. */
export function AssistantPanel({ hostId, ops }: { tabId: string; hostId: string | null; ops: TerminalOps }) {
  const s = useAssistantSettings();
  const hosts = useHosts((st) => st.hosts);
  const [feed, setFeed] = useState<FeedEntry[]>([]);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const stop = useRef(false);
  const feedEl = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    const el = feedEl.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [feed, busy, pending]);

  const shell = hostId === null ? 'оболочка этого компьютера' : (() => {
    const h = hosts.find((x) => x.id === hostId);
    return h ? addressLine(h) : 'удалённый хост';
  })();

  const loopOps: LoopOps = {
    ask: async (messages) => {
      const r = await ask(s.model ? { messages, model: s.model } : { messages });
      return r.text;
    },
    run: (c) => ops.run(c),
    tail: (n) => ops.tail(n),
    altScreen: () => ops.altScreen(),
    stopped: () => stop.current,
    add: (e) => setFeed((f) => [...f, e]),
  };

  const finish = (end: LoopEnd) => {
    if (end.kind === 'pending') setPending(end.pending);
    if (end.kind === 'failed') setAlert(end.message);
    setBusy(false);
    if (isGateway(s.provider) && s.keySet) s.readBalance();
    // The field again, also when commands wait for "Выполнить": a person still typing must not
    // find Enter running them.
    focusSoon(() => field.current, 2000);
  };

  const send = async () => {
    const task = text.trim();
    if (!task || busy) return;
    setText('');
    setPending(null);
    setAlert(null);
    stop.current = false;
    setFeed((f) => [...f, { kind: 'you', text: task }]);
    setBusy(true);
    const limit = s.view ? (s.view.historyLimit ?? HISTORY_FALLBACK) : HISTORY_FALLBACK;
    let past: string[] = [];
    if (limit > 0) {
      try {
        const h = await pastPrompts();
        past = Array.isArray(h.prompts) ? h.prompts.slice(-limit) : [];
      } catch {
        past = [];
      }
    }
    rememberPrompt(task).catch(() => undefined);
    const history = firstMessages(shell, task, past, ops.tail(FIRST_LOOK));
    finish(await runLoop(history, STEP_LIMIT, s.mode, loopOps));
  };

  const confirm = async () => {
    if (!pending) return;
    const p = pending;
    setPending(null);
    stop.current = false;
    setBusy(true);
    focusSoon(() => field.current, 1000);
    finish(await confirmPending(p, s.mode, loopOps));
  };

  const halt = () => {
    stop.current = true;
    setPending(null);
    setBusy(false);
    setFeed((f) => [...f, { kind: 'oops', text: STOPPED }]);
    focusSoon(() => field.current, 1000);
  };

  const notice = blockedNotice(s);
  return (
    <div className="ai-panel" aria-label="Ассистент">
      {notice ? (
        <div className="ai-notice">
          <p>{notice}</p>
          <button type="button" className="btn" onClick={openSettings}>Открыть настройки</button>
        </div>
      ) : (
        <div className="ai-feed" ref={feedEl} aria-live="polite">
          {feed.length === 0 && (
            <div className="ai-empty muted">
              <p>{EMPTY}</p>
              <p className="small">{MODES.find((m) => m.id === s.mode)?.note}</p>
            </div>
          )}
          {feed.map((e, i) => <FeedItem key={i} entry={e} onInsert={(c) => ops.insert(c)} />)}
          {busy && <div className="ai-thinking muted">Думает…</div>}
          {pending && (
            <div className="ai-pending" data-testid="ai-pending">
              {pending.danger && (
                <div className="alert small"><Icon name="warning" /> {pending.danger}</div>
              )}
              {pending.commands.map((c, i) => (
                <button key={i} type="button" className="ai-command mono" title="Вставить в терминал" onClick={() => ops.insert(c)}>{c}</button>
              ))}
              <div className="row ai-pending-buttons">
                <button type="button" className="btn" onClick={halt}>Стоп</button>
                <button type="button" className="btn primary" onClick={() => void confirm()}>Выполнить</button>
              </div>
            </div>
          )}
          {alert && <div className="alert small" role="alert">{alert}</div>}
        </div>
      )}
      <div className="ai-input">
        <textarea
          ref={field}
          className="input"
          rows={3}
          placeholder="Что сделать?"
          aria-label="Задача для ассистента"
          value={text}
          // While the assistant works the field keeps the focus (read-only), so the keys stay here.
          readOnly={busy}
          aria-busy={busy}
          disabled={notice !== null}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              if (!busy) void send();
            }
          }}
        />
        <div className="ai-send">
          {busy ? (
            <button type="button" className="icon-btn" title="Стоп" aria-label="Стоп" onClick={halt}><Icon name="stop" /></button>
          ) : (
            <button type="button" className="icon-btn" title="Отправить" aria-label="Отправить" disabled={!text.trim() || notice !== null} onClick={() => void send()}><Icon name="send" /></button>
          )}
        </div>
      </div>
      <ToolsRow s={s} />
    </div>
  );
}

function blockedNotice(s: AssistantSettings): string | null {
  if (!s.view) return null;
  const title = PROVIDERS.find((p) => p.id === s.provider)?.title ?? s.provider;
  if (isGateway(s.provider)) {
    return s.keySet ? null : `Ассистент ходит в ${title} — для этого нужен ключ. Добавьте его в настройках, ключ хранится зашифрованным и наружу не показывается.`;
  }
  const { tool, login } = cliTool(s.provider);
  const state = s.cli?.[tool as 'claude' | 'codex'];
  if (!state) return `Проверяем, доступен ли «${tool}»…`;
  if (!state.installed) return `Не нашли «${tool}» на этом компьютере — установите его и убедитесь, что он есть в PATH.`;
  if (!state.authed) return `«${tool}» найден, но вход не выполнен. Откройте терминал на этом компьютере, выполните «${login}», затем проверьте статус в настройках.`;
  return null;
}

function FeedItem({ entry, onInsert }: { entry: FeedEntry; onInsert: (c: string) => void }) {
  switch (entry.kind) {
    case 'you':
      return <div className="ai-you">{entry.text}</div>;
    case 'ai':
      return <div className="ai-say">{entry.text}</div>;
    case 'oops':
      return <div className="ai-oops muted">{entry.text}</div>;
    case 'plan':
      return (
        <div className="ai-plan">
          {entry.commands.map((c, i) => (
            <button key={i} type="button" className="ai-command mono" title="Вставить в терминал" onClick={() => onInsert(c)}>{c}</button>
          ))}
        </div>
      );
    case 'ran': {
      const lines = outputPreview(entry.output);
      return (
        <div className="ai-ran">
          <button type="button" className="ai-command mono" title="Вставить в терминал" onClick={() => onInsert(entry.command)}>$ {entry.command}</button>
          {lines.length > 0 && <pre className="ai-output mono">{lines.join('\n')}</pre>}
        </div>
      );
    }
  }
}

function ToolsRow({ s }: { s: AssistantSettings }) {
  const gateway = isGateway(s.provider);
  const amount = gateway && s.balance ? balanceShort(s.balance) : null;
  const missing = gateway ? modelMissing(s.model, s.listed, PROVIDERS.find((p) => p.id === s.provider)?.title ?? s.provider) : null;
  return (
    <div className="ai-tools">
      <Select<ProviderId> className="small" label="Источник ответов" value={s.provider} options={PROVIDERS.map((p) => ({ value: p.id, label: p.title }))} onChange={(provider) => s.change({ provider })} />
      <Select<ModeId> className="small" label="Режим" value={s.mode} options={MODES.map((m) => ({ value: m.id, label: m.short }))} onChange={(mode) => s.change({ mode })} />
      {gateway && <ModelPicker s={s} />}
      {s.provider === 'open-router' && s.keySet && (
        <Select className="small" label="Рассуждения" value={s.view?.reasoning ? 'on' : 'off'} options={[{ value: 'off', label: 'Обычно' }, { value: 'on', label: 'Подумать' }]} onChange={(v) => s.change({ reasoning: v === 'on' })} />
      )}
      {!gateway && <span className="muted small" title={CLI_TOOLTIP}>{cliTool(s.provider).tool}</span>}
      {amount && <span className="muted small ai-balance">{amount}</span>}
      {missing && <span className="field-error ai-missing">{missing}</span>}
    </div>
  );
}

