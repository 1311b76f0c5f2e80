import { describe, expect, it } from 'vitest';
import { PACKS } from './packs';
import { CATALOG, catalogForSnippetSearch, filterCommands, filterPacks, missingOf, ownedSet, searchCatalog, searchWords } from './search';
import { placeholderNames } from '../../lib/placeholders';
import type { Risk } from './types';

// The catalogue as it is promised to users: packs in order, and every command's title, risk and
// the values it asks for.
const EXPECTED: [string, string, string, string, [string, Risk, string[]][]][] = [
  ['nginx', 'Nginx', 'dns', '#0A9C4A', [
    ['Установить nginx', 'change', []], ['Проверить конфиг', 'read', []], ['Перечитать конфиг', 'restart', []],
    ['Перезапустить nginx', 'restart', []], ['Включить сайт', 'change', ['сайт']], ['Живой лог ошибок', 'read', []],
    ['Кто чаще всех стучится', 'read', []],
  ]],
  ['certbot', 'Certbot', 'lock', '#6B4FD0', [
    ['Установить certbot', 'change', []], ['Выпустить сертификат', 'change', ['домен']], ['Проверить продление', 'read', []],
    ['Список сертификатов и сроки', 'read', []], ['Таймер автопродления', 'read', []],
  ]],
  ['docker', 'Docker', 'deployed_code', '#1D91E0', [
    ['Установить docker', 'change', []], ['Работать без sudo', 'change', []], ['Что сейчас запущено', 'read', []],
    ['Логи контейнера', 'read', ['контейнер']], ['Поднять compose', 'change', []], ['Обновить образы и перезапустить', 'restart', []],
    ['Сколько занято на диске', 'read', []], ['Освободить место', 'hard', []],
  ]],
  ['postgres', 'PostgreSQL', 'database', '#336791', [
    ['Установить postgresql', 'change', []], ['Открыть консоль', 'change', []],
    ['Создать пользователя и базу', 'change', ['пользователь', 'база']], ['Базы и их размеры', 'read', []],
    ['Что выполняется прямо сейчас', 'read', []], ['Снять дамп', 'change', ['пользователь', 'база']],
    ['Развернуть дамп', 'hard', ['пользователь', 'база', 'файл']],
  ]],
  ['playwright', 'Node и Playwright', 'science', '#3E863D', [
    ['Поставить Node LTS', 'change', []], ['Поставить Playwright с браузерами', 'change', []],
    ['Только системные зависимости', 'change', []], ['Прогнать тесты', 'change', []],
  ]],
  ['systemd', 'Службы', 'settings_applications', '#0F7BC7', [
    ['Состояние службы', 'read', ['служба']], ['Живой лог службы', 'read', ['служба']], ['Перезапустить службу', 'restart', ['служба']],
    ['Включить автозапуск', 'change', ['служба']], ['Перечитать юниты', 'change', []], ['Что не поднялось', 'read', []],
  ]],
  ['apt', 'Обновления', 'system_update_alt', '#D98A0B', [
    ['Обновить систему', 'change', []], ['Нужна ли перезагрузка', 'read', []], ['Убрать лишние пакеты', 'hard', []],
    ['Автообновления безопасности', 'change', []],
  ]],
  ['health', 'Место и нагрузка', 'monitor_heart', '#C6412F', [
    ['Свободное место', 'read', []], ['Кто съел диск', 'read', []], ['Память и swap', 'read', []], ['Тяжёлые процессы', 'read', []],
    ['Кто слушает порт', 'read', ['порт']], ['Нагрузка и аптайм', 'read', []],
  ]],
  ['access', 'Доступ', 'key', '#0D597F', [
    ['Добавить ключ себе', 'change', ['ключ']], ['Новый пользователь с sudo', 'change', ['пользователь']],
    ['Проверить конфиг sshd', 'read', []], ['Перезапустить sshd', 'restart', []], ['Неудачные входы за сутки', 'read', []],
  ]],
  ['ufw', 'Файрвол', 'shield', '#0E7C66', [
    ['Состояние ufw', 'read', []], ['Открыть порт', 'change', ['порт']], ['Включить с доступом по SSH', 'hard', []],
  ]],
  ['xray', 'VLESS (Xray)', 'vpn_key', '#8E44AD', [
    ['Установить Xray', 'change', []], ['Проверить, установлен ли', 'read', []], ['Сгенерировать uuid клиента', 'read', []],
    ['Сгенерировать ключи Reality', 'read', []],
    ['Записать конфиг VLESS+Reality', 'change', ['порт', 'uuid', 'sni', 'приватный ключ', 'короткий id']],
    ['Запустить и включить автозапуск', 'restart', []], ['Живой лог', 'read', []], ['Кто слушает порт', 'read', []],
    ['Собрать ссылку для клиента', 'read', ['uuid', 'хост', 'порт', 'sni', 'публичный ключ', 'короткий id', 'имя']],
  ]],
  ['proxy', 'SOCKS5-прокси (Dante)', 'router', '#2E86AB', [
    ['Установить dante-server', 'change', []], ['Проверить, установлен ли', 'read', []], ['Определить внешний интерфейс', 'read', []],
    ['Создать пользователя для входа', 'change', ['пользователь']], ['Записать конфиг danted', 'change', ['порт', 'интерфейс']],
    ['Запустить и включить автозапуск', 'restart', []], ['Открыть порт в файрволе', 'change', ['порт']],
    ['Проверить, что прокси отвечает', 'read', ['пользователь', 'пароль', 'порт']],
    ['Собрать строку для клиента', 'read', ['пользователь', 'пароль', 'порт']], ['Живой лог', 'read', []],
  ]],
  ['amnezia', 'AmneziaWG', 'security', '#C0392B', [
    ['Подключить PPA и установить', 'change', []], ['Проверить, установлен ли', 'read', []], ['Сгенерировать ключи сервера', 'change', []],
    ['Записать конфиг интерфейса', 'change', ['приватный ключ сервера', 'порт', 'интерфейс']], ['Включить IP-форвардинг', 'change', []],
    ['Поднять интерфейс и включить автозапуск', 'restart', []], ['Добавить клиента', 'change', ['публичный ключ клиента', 'ip клиента']],
    ['Кто подключён и когда был на связи', 'read', []], ['Посмотреть конфиг сервера', 'read', []],
    ['Собрать конфиг для клиента', 'read', ['приватный ключ клиента', 'ip клиента', 'публичный ключ сервера', 'хост', 'порт']],
  ]],
];

const VERBATIM: [string, string, string][] = [
  ['nginx', 'Проверить конфиг', 'sudo nginx -t'],
  ['nginx', 'Включить сайт', 'sudo ln -s /etc/nginx/sites-available/{{сайт}} /etc/nginx/sites-enabled/ && sudo nginx -t && sudo systemctl reload nginx'],
  ['certbot', 'Выпустить сертификат', 'sudo certbot --nginx -d {{домен}}'],
  ['docker', 'Логи контейнера', 'docker logs -f --tail 200 {{контейнер}}'],
  ['docker', 'Освободить место', 'docker system prune -af'],
  ['postgres', 'Развернуть дамп', 'pg_restore -U {{пользователь}} -h 127.0.0.1 -d {{база}} --clean {{файл}}'],
  ['systemd', 'Живой лог службы', 'journalctl -u {{служба}} -n 200 -f'],
  ['apt', 'Убрать лишние пакеты', 'sudo apt autoremove --purge -y && sudo apt clean'],
  ['health', 'Кто слушает порт', 'sudo ss -tulpn | grep :{{порт}}'],
  ['access', 'Новый пользователь с sudo', "sudo adduser --disabled-password --gecos '' {{пользователь}} && sudo usermod -aG sudo {{пользователь}}"],
  ['ufw', 'Включить с доступом по SSH', 'sudo ufw allow OpenSSH && sudo ufw --force enable'],
  ['xray', 'Сгенерировать ключи Reality', 'xray x25519'],
  ['proxy', 'Открыть порт в файрволе', 'sudo ufw allow {{порт}}/tcp'],
  ['amnezia', 'Кто подключён и когда был на связи', 'sudo awg show'],
];

describe('catalogue contents', () => {
  it('has the packs in order with their looks, and 84 commands in all', () => {
    expect(PACKS.map((p) => [p.id, p.title, p.icon, p.color])).toEqual(EXPECTED.map(([id, title, icon, color]) => [id, title, icon, color]));
    expect(CATALOG).toHaveLength(84);
  });

  it.each(EXPECTED.map((e) => [e[0], e[4]] as const))('pack %s: titles, risks and asked values', (id, items) => {
    const pack = PACKS.find((p) => p.id === id);
    expect(pack?.items.map((i) => [i.title, i.risk, placeholderNames(i.command)])).toEqual(items);
    expect(pack?.summary.length).toBeGreaterThan(0);
  });

  it.each(VERBATIM)('%s «%s» stands as written', (id, title, command) => {
    expect(PACKS.find((p) => p.id === id)?.items.find((i) => i.title === title)?.command).toBe(command);
  });

  it('writes whole config files through here-documents and warns on every irreversible command', () => {
    const byTitle = (id: string, title: string) => PACKS.find((p) => p.id === id)?.items.find((i) => i.title === title);
    for (const [id, title] of [['xray', 'Записать конфиг VLESS+Reality'], ['proxy', 'Записать конфиг danted'], ['amnezia', 'Записать конфиг интерфейса']] as const) {
      expect(byTitle(id, title)?.command).toMatch(/<<'EOF'\n[\s\S]*\nEOF$/);
    }
    for (const pack of PACKS) {
      for (const item of pack.items) {
        if (item.risk === 'hard') expect(item.note, item.title).toBeTruthy();
        // One line per command, apart from the here-documents.
        if (!item.command.includes("<<'EOF'")) expect(item.command, item.title).not.toContain('\n');
      }
    }
  });

  it('gives every entry its id and search text', () => {
    const entry = CATALOG.find((e) => e.id === 'lib:postgres:5');
    expect(entry).toMatchObject({ title: 'Снять дамп', packTitle: 'PostgreSQL', risk: 'change' });
    expect(entry?.searchText).toContain('postgresql');
    expect(entry?.searchText).toBe(entry?.searchText.toLowerCase());
  });
});

describe('catalogue search', () => {
  it('cuts words at anything but Latin and Russian letters and digits', () => {
    expect(searchWords('  Ёлка_pg-dump:22,Порт  ')).toEqual(['ёлка', 'pg', 'dump', '22', 'порт']);
  });

  it.each([['postg dump'], ['dump postg'], ['  POSTG, dump! ']])('%j finds the two dump commands', (query) => {
    expect(searchCatalog(query).map((e) => e.title)).toEqual(['Снять дамп', 'Развернуть дамп']);
  });

  it('matches when either word starts with the other', () => {
    // "сайт" of «Включить сайт» is the start of the query word "сайты".
    expect(searchCatalog('сайты', 100).map((e) => e.id)).toContain('lib:nginx:4');
    // The query word is the start of "x25519".
    expect(searchCatalog('x255', 100).map((e) => e.id)).toContain('lib:xray:3');
    expect(searchCatalog('zzzz', 100)).toEqual([]);
  });

  it('without words gives the first entries up to the limit, in catalogue order', () => {
    expect(searchCatalog('  -- ', 12)).toEqual(CATALOG.slice(0, 12));
    expect(searchCatalog('')).toEqual(CATALOG.slice(0, 8));
  });

  it('keeps catalogue order and stops at the limit', () => {
    const all = searchCatalog('порт', 100);
    expect(all.length).toBeGreaterThan(3);
    expect(searchCatalog('порт', 3)).toEqual(all.slice(0, 3));
    const order = all.map((e) => CATALOG.indexOf(e));
    expect(order).toEqual([...order].sort((a, b) => a - b));
  });
});

describe('owned commands', () => {
  it('counts a saved command with other spacing or case as owned', () => {
    const owned = ownedSet(['  SUDO   nginx\t-T ', 'docker system prune -af']);
    const nginx = PACKS[0]!;
    expect(missingOf(nginx, owned).map((i) => i.title)).not.toContain('Проверить конфиг');
    expect(missingOf(nginx, owned)).toHaveLength(nginx.items.length - 1);
  });

  it('filters packs and commands by what is owned and by text', () => {
    const ufw = PACKS.find((p) => p.id === 'ufw')!;
    const owned = ownedSet(ufw.items.map((i) => i.command));
    expect(filterPacks(PACKS, '', 'done', owned).map((p) => p.id)).toEqual(['ufw']);
    expect(filterPacks(PACKS, '', 'open', owned).map((p) => p.id)).not.toContain('ufw');
    expect(filterPacks(PACKS, 'ПОСТГРЕС', 'all', owned)).toEqual([]);
    // A pack matches on its commands' text too.
    expect(filterPacks(PACKS, 'pg_restore', 'all', owned).map((p) => p.id)).toEqual(['postgres']);
    expect(filterCommands(PACKS, 'ufw', 'done', owned).every((c) => c.owned)).toBe(true);
    // The proxy pack's port opener is the same command as the firewall pack's, so it is owned too.
    expect(filterCommands(PACKS, 'ufw', 'done', owned).map((c) => c.item.title)).toContain('Открыть порт в файрволе');
    expect(filterCommands(PACKS, 'ufw', 'open', owned)).toEqual([]);
    expect(filterCommands(PACKS, 'ufw', 'all', owned).length).toBeGreaterThan(ufw.items.length);
  });

  it('offers in the snippets search only what the user does not have, matching keywords too', () => {
    const owned = ownedSet(['sudo nginx -t']);
    const found = catalogForSnippetSearch('nginx', owned).map((c) => c.item.title);
    expect(found).not.toContain('Проверить конфиг');
    expect(found).toContain('Перечитать конфиг');
    expect(catalogForSnippetSearch('bruteforce', owned).map((c) => c.item.title)).toEqual(['Неудачные входы за сутки']);
    expect(catalogForSnippetSearch('   ', owned)).toEqual([]);
  });
});
