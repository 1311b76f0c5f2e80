// The assistant's agent loop and what it is made of, apart from React so it can be tested:
// the system message, the reading of a reply, the danger patterns, the output message and
// the loop itself over injected ask/run/tail operations.

import type { AssistantModel } from './methods';

export const STEP_LIMIT = 12;
export const FIRST_LOOK = 40;
export const LOOK_LIMIT = 400;
export const COMMAND_LIMIT = 2000;
export const OUTPUT_PREVIEW = 12;
export const HISTORY_FALLBACK = 20;

export type ProviderId = 'open-router' | 'proxy-api' | 'claude-cli' | 'codex-cli';
export type ModeId = 'chat' | 'confirm' | 'auto';

export const PROVIDERS: readonly { id: ProviderId; title: string; note: string }[] = [
  { id: 'open-router', title: 'OpenRouter', note: 'Облачные модели по своему ключу' },
  { id: 'proxy-api', title: 'ProxyAPI', note: 'Тот же каталог моделей, оплата в рублях российской картой' },
  { id: 'claude-cli', title: 'Claude Code', note: 'Установленный на этом компьютере «claude», разовые ответы' },
  { id: 'codex-cli', title: 'Codex', note: 'Установленный на этом компьютере «codex», разовые ответы, только чтение' },
];

/** The model as the view names it: from the offered list, else from the provider's built-in
 *  list (a saved model the gateway no longer lists keeps its readable name), else its id. */
export function modelShown(model: string | null, offered: readonly AssistantModel[], seeds: readonly AssistantModel[]): AssistantModel | null {
  if (!model) return null;
  return offered.find((m) => m.id === model) ?? seeds.find((m) => m.id === model) ?? { id: model, name: model };
}

/** What to say when the gateway's own list is known and the chosen model is not in it: asking
 *  with it would fail at the gateway. Null while only the built-in list is offered. */
export function modelMissing(model: string | null, gatewayList: readonly AssistantModel[] | null, gateway: string): string | null {
  if (!model || !gatewayList || gatewayList.length === 0) return null;
  if (gatewayList.some((m) => m.id === model)) return null;
  return `Модели «${model}» нет среди моделей ${gateway} — выберите другую`;
}

export const MODES: readonly { id: ModeId; title: string; short: string; note: string }[] = [
  { id: 'chat', title: 'Чат', short: 'Чат', note: 'Только советует: предложенные команды можно вставить в терминал щелчком, сами они не запускаются.' },
  { id: 'confirm', title: 'С подтверждением', short: 'Спросит', note: 'Каждый шаг ждёт кнопки «Выполнить».' },
  { id: 'auto', title: 'Сам', short: 'Сам', note: 'Выполняет команды сразу, но перед опасной всё равно спросит.' },
];

export const DEFAULT_MODE: ModeId = 'confirm';

export function isGateway(p: ProviderId): boolean {
  return p === 'open-router' || p === 'proxy-api';
}

export function parseMode(m: unknown): ModeId {
  return m === 'chat' || m === 'confirm' || m === 'auto' ? m : DEFAULT_MODE;
}

export function parseProvider(p: unknown): ProviderId {
  return p === 'proxy-api' || p === 'claude-cli' || p === 'codex-cli' ? p : 'open-router';
}

export function cliTool(p: ProviderId): { tool: string; login: string } {
  return p === 'codex-cli' ? { tool: 'codex', login: 'codex login' } : { tool: 'claude', login: 'claude login' };
}

export interface Message {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

/** The system message of a task; `shell` names where the commands run. */
export function systemMessage(shell: string): string {
  return [
    'Ты — ассистент внутри SSH-клиента «Orvanel». Решаешь задачу человека командами оболочки в этом терминале.',
    `Оболочка, в которой работаешь: ${shell}.`,
    '',
    'Отвечай ровно одним JSON-объектом и ничем больше: без пояснений вокруг и без разметки.',
    '{"say": "коротко по-русски, что делаешь", "run": ["команда"], "need": 0, "done": false}',
    '',
    'run — команды для выполнения; по одной, если следующая зависит от вывода предыдущей.',
    'need — сколько последних строк терминала показать, если увиденного мало (до 400, обычно 0).',
    'done — true, когда задача решена или нужен ответ человека; run тогда пустой.',
    '',
    'Вывод команд придёт следующим сообщением, другого источника сведений о машине у тебя нет.',
    'Команды должны быть неинтерактивными: подтверждения — флагами, пароли не придумывай.',
    'Если чего-то не хватает, спроси в say и поставь done: true; вопрос в run не клади никогда.',
  ].join('\n');
}

export interface Reply {
  say: string;
  run: string[];
  need: number;
  done: boolean;
}

/** Reads a model's reply: the text from the first "{" to the last "}" as JSON; anything else
 *  is the model's words and ends the task. */
export function parseReply(text: string): Reply {
  const plain: Reply = { say: text.trim(), run: [], need: 0, done: true };
  const from = text.indexOf('{');
  const to = text.lastIndexOf('}');
  if (from < 0 || to < from) return plain;
  let value: unknown;
  try {
    value = JSON.parse(text.slice(from, to + 1));
  } catch {
    return plain;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return plain;
  const o = value as Record<string, unknown>;
  const say = typeof o.say === 'string' ? o.say.trim() : '';
  const rawRun = Array.isArray(o.run) ? o.run : typeof o.run === 'string' ? [o.run] : [];
  const run = rawRun
    .filter((c): c is string => typeof c === 'string')
    .map((c) => c.trim())
    .filter((c) => c !== '' && c.length <= COMMAND_LIMIT);
  let need = 0;
  if (typeof o.need === 'number' && Number.isFinite(o.need) && o.need > 0) need = Math.min(Math.floor(o.need), LOOK_LIMIT);
  return { say, run, need, done: o.done === true };
}

const DANGER: readonly { re: RegExp; reason: string }[] = [
  { re: /\brm\s+(-[a-z]*\s+)*-[a-z]*[rf]/i, reason: 'удаление без возврата' },
  { re: /\brm\s+-[a-z]*[rf]/i, reason: 'удаление без возврата' },
  { re: /\bmkfs(\.\w+)?\b/i, reason: 'разметка диска — данные на нём пропадут' },
  { re: /\bdd\s+(if|of)=/i, reason: 'запись мимо файловой системы' },
  { re: />\s*\/dev\/(sd|nvme|hd|disk|vd)/i, reason: 'запись прямо на диск' },
  { re: /\b(shutdown|reboot|halt|poweroff|init\s+0)\b/i, reason: 'машина уйдёт в перезагрузку' },
  { re: /\bchmod\s+(-R\s+)?777\s+\/(\s|$)/i, reason: 'права на весь корень' },
  { re: /\bchown\s+-R\s+\S+\s+\/(\s|$)/i, reason: 'смена владельца всего корня' },
  { re: /\b(userdel|groupdel|deluser)\b/i, reason: 'удаление учётной записи' },
  { re: /\bdrop\s+(database|table|schema)\b/i, reason: 'снос базы' },
  { re: /\biptables\s+(-F|--flush)/i, reason: 'сброс правил — можно потерять доступ' },
  { re: /\bufw\s+(disable|reset)\b/i, reason: 'выключение брандмауэра' },
  { re: /:\s*\(\s*\)\s*\{.*\}\s*;\s*:/, reason: 'форк-бомба' },
  { re: /\bmv\s+\S+\s+\/(bin|boot|dev|etc|lib|sbin|usr|var)\b/i, reason: 'подмена системного каталога' },
  { re: />\s*\/etc\//i, reason: 'перезапись системного файла' },
  { re: /\b(curl|wget)\b[^|]*\|\s*(sudo\s+)?(ba)?sh\b/i, reason: 'запуск скачанного скрипта' },
  { re: /\bsystemctl\s+(stop|disable|mask)\s+(ssh|sshd)\b/i, reason: 'можно остаться без ssh' },
];

/** The reason of the first dangerous command (commands in order, each against the patterns
 *  in order), or null. */
export function dangerReason(commands: readonly string[]): string | null {
  for (const c of commands) {
    for (const d of DANGER) if (d.re.test(c)) return d.reason;
  }
  return null;
}

export interface Ran {
  command: string;
  output: string;
}

/** The user message that carries the commands' output back to the model. */
export function outputMessage(ran: readonly Ran[]): string {
  return `Вывод:\n${ran.map((r) => `$ ${r.command}\n${r.output === '' ? '(пусто)' : r.output}`).join('\n\n')}`;
}

/** What a "ran" entry shows of the output: its last lines, "…" first when there were more;
 *  nothing when the output is blank. */
export function outputPreview(output: string): string[] {
  if (output.trim() === '') return [];
  const lines = output.split('\n');
  return lines.length > OUTPUT_PREVIEW ? ['…', ...lines.slice(-OUTPUT_PREVIEW)] : lines;
}

export function stepLimitNotice(steps: number): string {
  return `Ассистент сделал ${steps} шагов и не закончил. Поставьте задачу поменьше или продолжите новым сообщением.`;
}

export const STOPPED = 'Остановлено.';
/** The safe form: a model's command never goes into a full-screen program. */
export const BUSY_SCREEN = 'Терминал занят полноэкранной программой — закройте её, затем нажмите «Выполнить».';

export type FeedEntry =
  | { kind: 'you'; text: string }
  | { kind: 'ai'; text: string }
  | { kind: 'plan'; commands: string[] }
  | { kind: 'ran'; command: string; output: string }
  | { kind: 'oops'; text: string };

export interface Pending {
  commands: string[];
  danger: string | null;
  history: Message[];
  stepsLeft: number;
}

/** What the loop needs of the page and the terminal. */
export interface LoopOps {
  ask(messages: Message[]): Promise<string>;
  run(command: string): Promise<string>;
  tail(n: number): string;
  /** The terminal shows a full-screen program (its alternate screen). */
  altScreen(): boolean;
  stopped(): boolean;
  add(entry: FeedEntry): void;
}

export type LoopEnd =
  | { kind: 'done' }
  | { kind: 'pending'; pending: Pending }
  | { kind: 'failed'; message: string }
  | { kind: 'stopped' };

/** The conversation of a new task. */
export function firstMessages(shell: string, task: string, past: readonly string[], screen: string): Message[] {
  const messages: Message[] = [{ role: 'system', content: systemMessage(shell) }];
  if (past.length > 0) {
    messages.push({
      role: 'user',
      content: `Прошлые задачи человека — для контекста, не для повторного выполнения:\n${past.map((p) => `- ${p}`).join('\n')}`,
    });
  }
  messages.push({ role: 'user', content: `Задача: ${task}\n\nПоследние строки терминала:\n${screen}` });
  return messages;
}

/** Runs commands one after another until the stop flag is set; each adds a "ran" entry. */
export async function runCommands(commands: readonly string[], ops: LoopOps): Promise<Ran[]> {
  const ran: Ran[] = [];
  for (const command of commands) {
    if (ops.stopped()) break;
    let output: string;
    try {
      output = await ops.run(command);
    } catch (err) {
      output = `не выполнилось: ${err instanceof Error ? err.message : String(err)}`;
    }
    ran.push({ command, output });
    ops.add({ kind: 'ran', command, output });
  }
  return ran;
}

/** The loop: asks, reads, shows, and runs or holds the proposed commands, for at most
 *  `steps` replies. A reply that comes after the stop flag was set is dropped. */
export async function runLoop(history: Message[], steps: number, mode: ModeId, ops: LoopOps): Promise<LoopEnd> {
  const messages = [...history];
  let left = steps;
  while (left > 0) {
    if (ops.stopped()) return { kind: 'stopped' };
    left -= 1;
    let text: string;
    try {
      text = await ops.ask(messages);
    } catch (err) {
      if (ops.stopped()) return { kind: 'stopped' };
      return { kind: 'failed', message: err instanceof Error ? err.message : String(err) };
    }
    if (ops.stopped()) return { kind: 'stopped' };
    messages.push({ role: 'assistant', content: text });
    const reply = parseReply(text);
    if (reply.say) ops.add({ kind: 'ai', text: reply.say });
    if (reply.need > 0 && reply.run.length === 0) {
      messages.push({ role: 'user', content: `Последние строки терминала:\n${ops.tail(reply.need)}` });
      continue;
    }
    if (reply.run.length === 0 || reply.done) return { kind: 'done' };
    if (mode === 'chat') {
      ops.add({ kind: 'plan', commands: reply.run });
      return { kind: 'done' };
    }
    const danger = dangerReason(reply.run);
    // Never typed into a full-screen program, whatever the mode: it would take them as keys.
    if (mode === 'confirm' || danger !== null || ops.altScreen()) {
      return { kind: 'pending', pending: { commands: reply.run, danger, history: messages, stepsLeft: left } };
    }
    const ran = await runCommands(reply.run, ops);
    if (ops.stopped()) return { kind: 'stopped' };
    messages.push({ role: 'user', content: outputMessage(ran) });
  }
  ops.add({ kind: 'oops', text: stepLimitNotice(STEP_LIMIT) });
  return { kind: 'done' };
}

/** "Выполнить" on a pending step: runs its commands and goes on with its conversation. */
export async function confirmPending(pending: Pending, mode: ModeId, ops: LoopOps): Promise<LoopEnd> {
  if (ops.altScreen()) {
    ops.add({ kind: 'oops', text: BUSY_SCREEN });
    return { kind: 'pending', pending };
  }
  const ran = await runCommands(pending.commands, ops);
  if (ops.stopped()) return { kind: 'stopped' };
  const history = [...pending.history, { role: 'user' as const, content: outputMessage(ran) }];
  return runLoop(history, pending.stepsLeft, mode, ops);
}

export interface Balance {
  spent?: number | null;
  left?: number | null;
  granted?: number | null;
  source?: string;
  currency?: string;
}

export function money(amount: number, currency: string | undefined): string {
  const v = amount.toFixed(2);
  return currency === 'rub' ? `${v} ₽` : `$${v}`;
}

/** The balance in the tools row: what is left, or minus what was spent when no limit is known. */
export function balanceShort(b: Balance): string | null {
  if (typeof b.left === 'number') return money(b.left, b.currency);
  if (typeof b.spent === 'number') return `−${money(b.spent, b.currency)}`;
  return null;
}

/** The balance line of the settings page. */
export function balanceLine(b: Balance): string {
  const head = b.source === 'key' ? 'По этому ключу' : 'Счёт';
  if (typeof b.left !== 'number') return `${head}: потрачено ${money(b.spent ?? 0, b.currency)}, потолка нет`;
  const granted = typeof b.granted === 'number' ? ` из ${money(b.granted, b.currency)}` : '';
  return `${head}: осталось ${money(b.left, b.currency)}${granted}`;
}

/** The history limit as typed: rounded and clamped to 0..200; not a number gives 0. */
export function clampHistory(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return 0;
  return Math.min(200, Math.max(0, Math.round(n)));
}
