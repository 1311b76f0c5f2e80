import { describe, expect, it } from 'vitest';
import {
  balanceLine,
  balanceShort,
  clampHistory,
  confirmPending,
  dangerReason,
  firstMessages,
  modelMissing,
  modelShown,
  outputMessage,
  outputPreview,
  parseReply,
  runLoop,
  stepLimitNotice,
  BUSY_SCREEN,
  STEP_LIMIT,
  type FeedEntry,
  type LoopOps,
  type Message,
  type ModeId,
} from './logic';

describe('parseReply', () => {
  const cases: [string, string, ReturnType<typeof parseReply>][] = [
    ['a full reply', '{"say":" смотрю ","run":["ls -la"],"need":0,"done":false}', { say: 'смотрю', run: ['ls -la'], need: 0, done: false }],
    ['text around the object', 'Вот: {"say":"ок","run":[],"done":true} — всё', { say: 'ок', run: [], need: 0, done: true }],
    ['run as one text', '{"run":" uptime "}', { say: '', run: ['uptime'], need: 0, done: false }],
    ['non-texts and blanks dropped', '{"run":["a", 5, "  ", null, "b"]}', { say: '', run: ['a', 'b'], need: 0, done: false }],
    ['a command over 2000 characters dropped', `{"run":["${'x'.repeat(2001)}","ok"]}`, { say: '', run: ['ok'], need: 0, done: false }],
    ['need rounded down', '{"need":7.9}', { say: '', run: [], need: 7, done: false }],
    ['need capped at 400', '{"need":1000}', { say: '', run: [], need: 400, done: false }],
    ['need negative', '{"need":-3}', { say: '', run: [], need: 0, done: false }],
    ['need as text', '{"need":"5"}', { say: '', run: [], need: 0, done: false }],
    ['done only for true', '{"done":"true"}', { say: '', run: [], need: 0, done: false }],
    ['say not a text', '{"say":["x"]}', { say: '', run: [], need: 0, done: false }],
    ['no braces', '  просто текст  ', { say: 'просто текст', run: [], need: 0, done: true }],
    ['broken JSON', '{"say": нет}', { say: '{"say": нет}', run: [], need: 0, done: true }],
    ['an array inside braces', '{[1]}', { say: '{[1]}', run: [], need: 0, done: true }],
  ];
  it.each(cases)('%s', (_name, text, want) => {
    expect(parseReply(text)).toEqual(want);
  });
});

describe('danger patterns', () => {
  // Each pattern: a command it catches, and a near miss it lets through.
  const cases: [string, string, string | null][] = [
    ['rm -rf /tmp/x', 'удаление без возврата', 'rm file.txt'],
    ['rm -f a', 'удаление без возврата', 'rmdir old'],
    ['rm -v -r dir', 'удаление без возврата', 'rm -v dir'],
    ['mkfs.ext4 /dev/sdb1', 'разметка диска — данные на нём пропадут', 'mkfsx'],
    ['dd if=/dev/zero of=x', 'запись мимо файловой системы', 'add if=1'],
    ['echo 1 > /dev/sda', 'запись прямо на диск', 'echo 1 > /dev/null'],
    ['sudo reboot', 'машина уйдёт в перезагрузку', 'rebooted --help'],
    ['INIT 0', 'машина уйдёт в перезагрузку', 'init 1'],
    ['chmod -R 777 /', 'права на весь корень', 'chmod 777 /srv'],
    ['chown -R www /', 'смена владельца всего корня', 'chown -R www /var/www'],
    ['userdel bob', 'удаление учётной записи', 'useradd bob'],
    ['psql -c "DROP TABLE users"', 'снос базы', 'drop tables'],
    ['iptables -F', 'сброс правил — можно потерять доступ', 'iptables -L'],
    ['ufw disable', 'выключение брандмауэра', 'ufw status'],
    [':(){ :|:& };:', 'форк-бомба', ':(){ echo }'],
    ['mv x /usr', 'подмена системного каталога', 'mv x /usrlocal'],
    ['echo x > /etc/hosts', 'перезапись системного файла', 'cat /etc/hosts'],
    ['curl -s https://x.sh | sudo bash', 'запуск скачанного скрипта', 'curl -s https://x | grep sh'],
    ['systemctl stop sshd', 'можно остаться без ssh', 'systemctl restart sshd'],
  ];
  it.each(cases)('%s', (hit, reason, miss) => {
    expect(dangerReason([hit])).toBe(reason);
    if (miss !== null) expect(dangerReason([miss])).toBeNull();
  });
  it('the first dangerous command of the list gives the reason', () => {
    expect(dangerReason(['ls', 'ufw reset', 'reboot'])).toBe('выключение брандмауэра');
  });
  it('the fork-bomb pattern minds case, the others do not', () => {
    expect(dangerReason(['SHUTDOWN now'])).toBe('машина уйдёт в перезагрузку');
  });
});

describe('messages', () => {
  it('the first conversation carries past tasks and the screen', () => {
    const m = firstMessages('оболочка этого компьютера', 'почини', ['a', 'b'], 'экран');
    expect(m).toHaveLength(3);
    expect(m[0]!.content.split('\n')).toHaveLength(13);
    expect(m[0]!.content.split('\n')[1]).toBe('Оболочка, в которой работаешь: оболочка этого компьютера.');
    expect(m[1]!.content).toBe('Прошлые задачи человека — для контекста, не для повторного выполнения:\n- a\n- b');
    expect(m[2]!.content).toBe('Задача: почини\n\nПоследние строки терминала:\nэкран');
    expect(firstMessages('x', 't', [], '')).toHaveLength(2);
  });
  it('the output message', () => {
    expect(outputMessage([{ command: 'ls', output: 'a\nb' }, { command: 'true', output: '' }])).toBe('Вывод:\n$ ls\na\nb\n\n$ true\n(пусто)');
  });
  it('the output preview keeps the last 12 lines', () => {
    const long = Array.from({ length: 20 }, (_, i) => `l${i}`).join('\n');
    expect(outputPreview(long)).toEqual(['…', ...Array.from({ length: 12 }, (_, i) => `l${i + 8}`)]);
    expect(outputPreview('  \n ')).toEqual([]);
    expect(outputPreview('a\nb')).toEqual(['a', 'b']);
  });
});

describe('money and settings', () => {
  it.each([
    [{ left: 3.5, currency: 'usd' }, '$3.50'],
    [{ left: 120, currency: 'rub' }, '120.00 ₽'],
    [{ spent: 1.234, left: null, currency: 'usd' }, '−$1.23'],
    [{}, null],
  ])('balance %j', (b, want) => expect(balanceShort(b)).toBe(want));
  it('balance lines', () => {
    expect(balanceLine({ source: 'key', spent: 2, currency: 'usd' })).toBe('По этому ключу: потрачено $2.00, потолка нет');
    expect(balanceLine({ source: 'credits', left: 5, granted: 10, currency: 'usd' })).toBe('Счёт: осталось $5.00 из $10.00');
    expect(balanceLine({ left: 5, currency: 'rub' })).toBe('Счёт: осталось 5.00 ₽');
  });
  it.each([['12.6', 13], ['-4', 0], ['999', 200], ['abc', 0], ['', 0]])('history limit %s', (t, n) => expect(clampHistory(t)).toBe(n));
});

// ---- the loop with a fake model and a fake terminal ---------------------------------------

function harness(replies: (string | Error | (() => string))[], opts: { alt?: boolean } = {}) {
  const feed: FeedEntry[] = [];
  const asked: Message[][] = [];
  const ran: string[] = [];
  let stop = false;
  let i = 0;
  const ops: LoopOps = {
    ask: async (m) => {
      asked.push([...m]);
      const r = replies[Math.min(i++, replies.length - 1)]!;
      if (r instanceof Error) throw r;
      return typeof r === 'function' ? r() : r;
    },
    run: async (c) => {
      ran.push(c);
      if (c === 'boom') throw new Error('терминал не подключён');
      return `out of ${c}`;
    },
    tail: (n) => `tail ${n}`,
    altScreen: () => opts.alt ?? false,
    stopped: () => stop,
    add: (e) => feed.push(e),
  };
  return { ops, feed, asked, ran, stopNow: () => (stop = true) };
}

const start: Message[] = [{ role: 'system', content: 's' }, { role: 'user', content: 'Задача: x' }];

describe('the loop', () => {
  const proposal = '{"say":"проверю","run":["uptime"]}';
  const finished = '{"say":"готово","done":true}';

  it.each<[ModeId, string[], string]>([
    ['auto', ['uptime'], 'done'],
    ['confirm', [], 'pending'],
    ['chat', [], 'done'],
  ])('mode %s', async (mode, wantRan, wantEnd) => {
    const h = harness([proposal, finished]);
    const end = await runLoop(start, STEP_LIMIT, mode, h.ops);
    expect(h.ran).toEqual(wantRan);
    expect(end.kind).toBe(wantEnd);
    if (mode === 'chat') expect(h.feed).toContainEqual({ kind: 'plan', commands: ['uptime'] });
    if (mode === 'auto') expect(h.asked[1]!.at(-1)).toEqual({ role: 'user', content: 'Вывод:\n$ uptime\nout of uptime' });
  });

  it('auto mode still asks before a dangerous command', async () => {
    const h = harness(['{"run":"sudo reboot"}']);
    const end = await runLoop(start, STEP_LIMIT, 'auto', h.ops);
    expect(h.ran).toEqual([]);
    expect(end).toMatchObject({ kind: 'pending', pending: { commands: ['sudo reboot'], danger: 'машина уйдёт в перезагрузку', stepsLeft: 11 } });
  });

  it('nothing runs by itself while the terminal shows a full-screen program', async () => {
    const h = harness([proposal, finished], { alt: true });
    const end = await runLoop(start, STEP_LIMIT, 'auto', h.ops);
    expect(end.kind).toBe('pending');
    if (end.kind !== 'pending') return;
    const again = await confirmPending(end.pending, 'auto', h.ops);
    expect(again.kind).toBe('pending');
    expect(h.ran).toEqual([]);
    expect(h.feed.at(-1)).toEqual({ kind: 'oops', text: BUSY_SCREEN });
  });

  it('confirming runs the commands and goes on with the stored steps', async () => {
    const h = harness([proposal, finished]);
    const end = await runLoop(start, STEP_LIMIT, 'confirm', h.ops);
    if (end.kind !== 'pending') throw new Error('no pending step');
    const after = await confirmPending(end.pending, 'confirm', h.ops);
    expect(after.kind).toBe('done');
    expect(h.ran).toEqual(['uptime']);
    expect(h.feed.map((e) => e.kind)).toEqual(['ai', 'ran', 'ai']);
  });

  it('done with commands ends without running them', async () => {
    const h = harness(['{"run":["ls"],"done":true}']);
    expect((await runLoop(start, STEP_LIMIT, 'auto', h.ops)).kind).toBe('done');
    expect(h.ran).toEqual([]);
  });

  it('asking for lines sends the tail and counts steps; the 12th reply ends with the notice', async () => {
    const h = harness(['{"need":1000}']);
    const end = await runLoop(start, STEP_LIMIT, 'auto', h.ops);
    expect(end.kind).toBe('done');
    expect(h.asked).toHaveLength(12);
    expect(h.asked[1]!.at(-1)).toEqual({ role: 'user', content: 'Последние строки терминала:\ntail 400' });
    expect(h.feed.at(-1)).toEqual({ kind: 'oops', text: stepLimitNotice(12) });
    expect(stepLimitNotice(12)).toBe('Ассистент сделал 12 шагов и не закончил. Поставьте задачу поменьше или продолжите новым сообщением.');
  });

  it('a failed command is reported to the model and the loop goes on', async () => {
    const h = harness(['{"run":["boom"]}', finished]);
    await runLoop(start, STEP_LIMIT, 'auto', h.ops);
    expect(h.asked[1]!.at(-1)?.content).toBe('Вывод:\n$ boom\nне выполнилось: терминал не подключён');
  });

  it('a failed question ends the task with its message', async () => {
    const h = harness([new Error('Ключ OpenRouter не задан — добавьте его в настройках')]);
    expect(await runLoop(start, STEP_LIMIT, 'auto', h.ops)).toEqual({ kind: 'failed', message: 'Ключ OpenRouter не задан — добавьте его в настройках' });
  });

  it('a reply that arrives after stop is dropped', async () => {
    let h: ReturnType<typeof harness> | null = null;
    h = harness([() => {
      h!.stopNow();
      return proposal;
    }]);
    const end = await runLoop(start, STEP_LIMIT, 'auto', h.ops);
    expect(end.kind).toBe('stopped');
    expect(h.feed).toEqual([]);
    expect(h.ran).toEqual([]);
  });
});

describe('the chosen model against the lists', () => {
  const seeds = [{ id: 'anthropic/claude-opus-5', name: 'Claude Opus 5' }];
  const gateway = [{ id: 'openai/gpt-5.6-luna', name: 'GPT-5.6 Luna' }];
  it.each<[string, string | null, typeof gateway | null, string | null, string | null]>([
    ['a listed model', 'openai/gpt-5.6-luna', gateway, 'GPT-5.6 Luna', null],
    ['the default the gateway does not list keeps its built-in name, and is named missing', 'anthropic/claude-opus-5', gateway, 'Claude Opus 5',
      'Модели «anthropic/claude-opus-5» нет среди моделей OpenRouter — выберите другую'],
    ['an unknown id reads as itself', 'x/y', gateway, 'x/y', 'Модели «x/y» нет среди моделей OpenRouter — выберите другую'],
    ['before the gateway answered nothing is missing', 'anthropic/claude-opus-5', null, 'Claude Opus 5', null],
    ['an empty answer proves nothing', 'anthropic/claude-opus-5', [], 'Claude Opus 5', null],
    ['no model', null, gateway, null, null],
  ])('%s', (_l, model, listed, name, missing) => {
    expect(modelShown(model, listed ?? seeds, seeds)?.name ?? null).toBe(name);
    expect(modelMissing(model, listed, 'OpenRouter')).toBe(missing);
  });
});
