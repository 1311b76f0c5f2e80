import type { CatalogPack } from './types';

// The built-in catalogue: ready commands for Ubuntu servers, one command line per row (the
// configuration writers are one here-document each). Every value the user must supply is a
// {{placeholder}}; nothing else in a command may contain two opening braces in a row, or the
// page would ask for it as a value.

const XRAY_CONFIG = `sudo tee /usr/local/etc/xray/config.json > /dev/null <<'EOF'
{
  "log": { "loglevel": "warning" },
  "inbounds": [
    {
      "listen": "0.0.0.0",
      "port": {{порт}},
      "protocol": "vless",
      "settings": {
        "clients": [ { "id": "{{uuid}}", "flow": "xtls-rprx-vision" } ],
        "decryption": "none"
      },
      "streamSettings": {
        "network": "tcp",
        "security": "reality",
        "realitySettings": {
          "dest": "{{sni}}:443",
          "serverNames": [ "{{sni}}" ],
          "privateKey": "{{приватный ключ}}",
          "shortIds": [ "{{короткий id}}" ]
        }
      }
    }
  ],
  "outbounds": [ { "protocol": "freedom" } ]
}
EOF`;

const DANTE_CONFIG = `sudo tee /etc/danted.conf > /dev/null <<'EOF'
logoutput: syslog
internal: 0.0.0.0 port = {{порт}}
external: {{интерфейс}}
socksmethod: username
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 0.0.0.0/0 to: 0.0.0.0/0
  log: error
}
socks pass {
  from: 0.0.0.0/0 to: 0.0.0.0/0
  command: connect bind udpassociate
  log: error
}
EOF`;

// The junk-packet and header values must be the same on the server and every client.
const AWG_OBFUSCATION = `Jc = 4
Jmin = 40
Jmax = 70
S1 = 52
S2 = 81
H1 = 1376145212
H2 = 1590618337
H3 = 1919342911
H4 = 1113454370`;

const AWG_SERVER_CONFIG = `sudo install -m 600 /dev/null /etc/amnezia/amneziawg/awg0.conf && sudo tee /etc/amnezia/amneziawg/awg0.conf > /dev/null <<'EOF'
[Interface]
PrivateKey = {{приватный ключ сервера}}
Address = 10.8.0.1/24
ListenPort = {{порт}}
${AWG_OBFUSCATION}
PostUp = iptables -A FORWARD -i awg0 -j ACCEPT; iptables -t nat -A POSTROUTING -o {{интерфейс}} -j MASQUERADE
PostDown = iptables -D FORWARD -i awg0 -j ACCEPT; iptables -t nat -D POSTROUTING -o {{интерфейс}} -j MASQUERADE
EOF`;

const AWG_CLIENT_CONFIG = `cat <<'EOF'
[Interface]
PrivateKey = {{приватный ключ клиента}}
Address = {{ip клиента}}/32
DNS = 1.1.1.1
${AWG_OBFUSCATION}

[Peer]
PublicKey = {{публичный ключ сервера}}
Endpoint = {{хост}}:{{порт}}
AllowedIPs = 0.0.0.0/0
PersistentKeepalive = 25
EOF`;

export const PACKS: readonly CatalogPack[] = [
  {
    id: 'nginx',
    title: 'Nginx',
    icon: 'dns',
    color: '#0A9C4A',
    summary: 'Проверка и перезагрузка конфига, включение сайтов, разбор логов.',
    items: [
      {
        title: 'Установить nginx',
        command: 'sudo apt update && sudo apt install -y nginx',
        risk: 'change',
        keywords: ['установка', 'веб-сервер', 'install', 'web', 'server'],
      },
      {
        title: 'Проверить конфиг',
        command: 'sudo nginx -t',
        risk: 'read',
        note: 'Только разбирает конфиг и показывает ошибки, ничего не перезапускает.',
        keywords: ['проверка', 'синтаксис', 'config', 'test', 'check', 'syntax'],
      },
      {
        title: 'Перечитать конфиг',
        command: 'sudo nginx -t && sudo systemctl reload nginx',
        risk: 'restart',
        note: 'Сначала проверка; текущие соединения не рвутся.',
        keywords: ['перезагрузка', 'применить', 'reload', 'apply', 'config'],
      },
      {
        title: 'Перезапустить nginx',
        command: 'sudo systemctl restart nginx',
        risk: 'restart',
        note: 'Обрывает открытые соединения; для правки конфига хватает перечитывания.',
        keywords: ['перезапуск', 'restart'],
      },
      {
        title: 'Включить сайт',
        command: 'sudo ln -s /etc/nginx/sites-available/{{сайт}} /etc/nginx/sites-enabled/ && sudo nginx -t && sudo systemctl reload nginx',
        risk: 'change',
        keywords: ['сайт', 'виртуальный хост', 'site', 'enable', 'vhost', 'symlink'],
      },
      {
        title: 'Живой лог ошибок',
        command: 'sudo tail -n 100 -f /var/log/nginx/error.log',
        risk: 'read',
        keywords: ['лог', 'журнал', 'ошибки', 'error', 'log', 'tail'],
      },
      {
        title: 'Кто чаще всех стучится',
        command: "sudo awk '{print $1}' /var/log/nginx/access.log | sort | uniq -c | sort -rn | head -20",
        risk: 'read',
        note: 'Двадцать адресов с наибольшим числом запросов по текущему журналу доступа.',
        keywords: ['адреса', 'запросы', 'боты', 'access', 'log', 'ip', 'top', 'requests'],
      },
    ],
  },
  {
    id: 'certbot',
    title: 'Certbot',
    icon: 'lock',
    color: '#6B4FD0',
    summary: 'Выпуск сертификатов Let’s Encrypt, проверка сроков и автопродления.',
    items: [
      {
        title: 'Установить certbot',
        command: 'sudo apt update && sudo apt install -y certbot python3-certbot-nginx',
        risk: 'change',
        keywords: ['установка', 'сертификат', 'install', 'ssl', 'tls', 'https', 'letsencrypt'],
      },
      {
        title: 'Выпустить сертификат',
        command: 'sudo certbot --nginx -d {{домен}}',
        risk: 'change',
        note: 'Домен уже должен смотреть на этот сервер, а порт 80 — быть открыт.',
        keywords: ['сертификат', 'домен', 'ssl', 'tls', 'https', 'letsencrypt', 'issue', 'certificate'],
      },
      {
        title: 'Проверить продление',
        command: 'sudo certbot renew --dry-run',
        risk: 'read',
        note: 'Пробный прогон: настоящие сертификаты не трогает.',
        keywords: ['продление', 'проверка', 'renew', 'dry', 'run', 'ssl'],
      },
      {
        title: 'Список сертификатов и сроки',
        command: 'sudo certbot certificates',
        risk: 'read',
        keywords: ['сроки', 'истекает', 'сертификаты', 'certificates', 'expiry', 'ssl'],
      },
      {
        title: 'Таймер автопродления',
        command: 'systemctl list-timers certbot.timer --all --no-pager',
        risk: 'read',
        keywords: ['автопродление', 'таймер', 'timer', 'renew', 'systemd'],
      },
    ],
  },
  {
    id: 'docker',
    title: 'Docker',
    icon: 'deployed_code',
    color: '#1D91E0',
    summary: 'Установка движка, логи контейнеров, подъём compose, уборка места.',
    items: [
      {
        title: 'Установить docker',
        command: 'curl -fsSL https://get.docker.com | sudo sh',
        risk: 'change',
        note: 'Официальный установочный скрипт Docker: скачивается и выполняется с правами root.',
        keywords: ['установка', 'контейнеры', 'install', 'engine', 'containers'],
      },
      {
        title: 'Работать без sudo',
        command: 'sudo usermod -aG docker $USER',
        risk: 'change',
        note: 'Подействует после нового входа. Группа docker по сути даёт права root.',
        keywords: ['группа', 'права', 'sudo', 'group', 'permissions', 'usermod'],
      },
      {
        title: 'Что сейчас запущено',
        command: 'docker ps',
        risk: 'read',
        keywords: ['контейнеры', 'список', 'запущенные', 'containers', 'list', 'running', 'ps'],
      },
      {
        title: 'Логи контейнера',
        command: 'docker logs -f --tail 200 {{контейнер}}',
        risk: 'read',
        keywords: ['лог', 'журнал', 'logs', 'container', 'tail'],
      },
      {
        title: 'Поднять compose',
        command: 'docker compose up -d',
        risk: 'change',
        note: 'Запускать из папки проекта с файлом compose.yaml.',
        keywords: ['запуск', 'стек', 'compose', 'up', 'start', 'stack'],
      },
      {
        title: 'Обновить образы и перезапустить',
        command: 'docker compose pull && docker compose up -d',
        risk: 'restart',
        note: 'Контейнеры с новыми образами пересоздаются, их данные вне томов пропадут.',
        keywords: ['обновление', 'образы', 'pull', 'update', 'images', 'compose'],
      },
      {
        title: 'Сколько занято на диске',
        command: 'docker system df',
        risk: 'read',
        keywords: ['диск', 'место', 'размер', 'disk', 'space', 'usage', 'size'],
      },
      {
        title: 'Освободить место',
        command: 'docker system prune -af',
        risk: 'hard',
        note: 'Удаляет остановленные контейнеры, ненужные сети, кэш сборки и все образы, которыми не пользуется ни один контейнер.',
        keywords: ['уборка', 'очистка', 'место', 'диск', 'prune', 'cleanup', 'clean', 'disk', 'space'],
      },
    ],
  },
  {
    id: 'postgres',
    title: 'PostgreSQL',
    icon: 'database',
    color: '#336791',
    summary: 'Установка, пользователи и базы, дампы, размеры, активные запросы.',
    items: [
      {
        title: 'Установить postgresql',
        command: 'sudo apt update && sudo apt install -y postgresql',
        risk: 'change',
        keywords: ['установка', 'база данных', 'install', 'database', 'postgres'],
      },
      {
        title: 'Открыть консоль',
        command: 'sudo -u postgres psql',
        risk: 'change',
        note: 'Консоль суперпользователя базы: в ней можно всё.',
        keywords: ['консоль', 'psql', 'console', 'shell', 'sql', 'postgres'],
      },
      {
        title: 'Создать пользователя и базу',
        command: 'sudo -u postgres createuser --pwprompt {{пользователь}} && sudo -u postgres createdb -O {{пользователь}} {{база}}',
        risk: 'change',
        note: 'Пароль нового пользователя спросят в терминале.',
        keywords: ['пользователь', 'роль', 'новая база', 'createuser', 'createdb', 'role', 'user', 'database'],
      },
      {
        title: 'Базы и их размеры',
        command: 'sudo -u postgres psql -c "SELECT datname, pg_size_pretty(pg_database_size(datname)) FROM pg_database ORDER BY pg_database_size(datname) DESC;"',
        risk: 'read',
        keywords: ['размер', 'базы', 'место', 'size', 'databases', 'list'],
      },
      {
        title: 'Что выполняется прямо сейчас',
        command: "sudo -u postgres psql -c \"SELECT pid, usename, state, now() - query_start AS runtime, left(query, 80) AS query FROM pg_stat_activity WHERE state <> 'idle' ORDER BY runtime DESC;\"",
        risk: 'read',
        keywords: ['запросы', 'активность', 'медленные', 'activity', 'queries', 'running', 'slow'],
      },
      {
        title: 'Снять дамп',
        command: 'pg_dump -U {{пользователь}} -h 127.0.0.1 -Fc {{база}} > {{база}}-$(date +%F).dump',
        risk: 'change',
        note: 'Файл дампа ляжет в текущую папку.',
        keywords: ['дамп', 'резервная копия', 'бэкап', 'backup', 'export'],
      },
      {
        title: 'Развернуть дамп',
        command: 'pg_restore -U {{пользователь}} -h 127.0.0.1 -d {{база}} --clean {{файл}}',
        risk: 'hard',
        note: 'С --clean объекты базы сначала удаляются, а потом создаются заново из дампа.',
        keywords: ['дамп', 'восстановление', 'бэкап', 'restore', 'dump', 'backup', 'import'],
      },
    ],
  },
  {
    id: 'playwright',
    title: 'Node и Playwright',
    icon: 'science',
    color: '#3E863D',
    summary: 'Свежий Node, браузеры с системными зависимостями, прогон тестов.',
    items: [
      {
        title: 'Поставить Node LTS',
        command: 'curl -fsSL https://deb.nodesource.com/setup_lts.x | sudo -E bash - && sudo apt install -y nodejs',
        risk: 'change',
        note: 'Официальный установочный скрипт репозитория Node: подключает его и ставит nodejs.',
        keywords: ['установка', 'нода', 'node', 'nodejs', 'npm', 'lts', 'install', 'javascript'],
      },
      {
        title: 'Поставить Playwright с браузерами',
        command: 'npx playwright install --with-deps',
        risk: 'change',
        note: 'Запускать в папке проекта; системные пакеты поставятся через sudo.',
        keywords: ['браузеры', 'тесты', 'chromium', 'firefox', 'webkit', 'browsers', 'install', 'e2e'],
      },
      {
        title: 'Только системные зависимости',
        command: 'sudo npx playwright install-deps',
        risk: 'change',
        keywords: ['зависимости', 'пакеты', 'dependencies', 'deps', 'libraries'],
      },
      {
        title: 'Прогнать тесты',
        command: 'npx playwright test',
        risk: 'change',
        note: 'Запускать в папке проекта.',
        keywords: ['тесты', 'прогон', 'test', 'tests', 'run', 'e2e'],
      },
    ],
  },
  {
    id: 'systemd',
    title: 'Службы',
    icon: 'settings_applications',
    color: '#0F7BC7',
    summary: 'Состояние и журналы юнитов, перезапуск, автозапуск, разбор падений.',
    items: [
      {
        title: 'Состояние службы',
        command: 'systemctl status {{служба}} --no-pager',
        risk: 'read',
        keywords: ['статус', 'юнит', 'сервис', 'status', 'unit', 'service', 'systemd'],
      },
      {
        title: 'Живой лог службы',
        command: 'journalctl -u {{служба}} -n 200 -f',
        risk: 'read',
        keywords: ['лог', 'журнал', 'journal', 'journalctl', 'log', 'unit', 'service'],
      },
      {
        title: 'Перезапустить службу',
        command: 'sudo systemctl restart {{служба}}',
        risk: 'restart',
        keywords: ['перезапуск', 'рестарт', 'restart', 'service', 'unit'],
      },
      {
        title: 'Включить автозапуск',
        command: 'sudo systemctl enable --now {{служба}}',
        risk: 'change',
        note: 'Служба запустится сейчас и будет подниматься после каждой загрузки.',
        keywords: ['автозапуск', 'загрузка', 'enable', 'boot', 'autostart', 'service'],
      },
      {
        title: 'Перечитать юниты',
        command: 'sudo systemctl daemon-reload',
        risk: 'change',
        note: 'Нужно после правки файлов юнитов.',
        keywords: ['юниты', 'перечитать', 'daemon', 'reload', 'units', 'systemd'],
      },
      {
        title: 'Что не поднялось',
        command: 'systemctl --failed --no-pager',
        risk: 'read',
        keywords: ['упавшие', 'ошибки', 'сбой', 'failed', 'units', 'errors', 'crash'],
      },
    ],
  },
  {
    id: 'apt',
    title: 'Обновления',
    icon: 'system_update_alt',
    color: '#D98A0B',
    summary: 'Обновление системы, уборка пакетов, автообновления безопасности.',
    items: [
      {
        title: 'Обновить систему',
        command: 'sudo apt update && sudo apt upgrade -y',
        risk: 'change',
        keywords: ['обновление', 'пакеты', 'apt', 'upgrade', 'update', 'packages'],
      },
      {
        title: 'Нужна ли перезагрузка',
        command: "if [ -f /var/run/reboot-required ]; then cat /var/run/reboot-required.pkgs; else echo 'Перезагрузка не нужна'; fi",
        risk: 'read',
        note: 'Если нужна, выводит пакеты, которые её требуют.',
        keywords: ['перезагрузка', 'ребут', 'reboot', 'required', 'restart', 'kernel'],
      },
      {
        title: 'Убрать лишние пакеты',
        command: 'sudo apt autoremove --purge -y && sudo apt clean',
        risk: 'hard',
        note: 'Удаляет ставшие ненужными пакеты вместе с их настройками и чистит кэш загрузок.',
        keywords: ['уборка', 'очистка', 'пакеты', 'место', 'autoremove', 'purge', 'clean', 'cleanup'],
      },
      {
        title: 'Автообновления безопасности',
        command: 'sudo apt install -y unattended-upgrades && sudo dpkg-reconfigure -plow unattended-upgrades',
        risk: 'change',
        keywords: ['автообновления', 'безопасность', 'unattended', 'upgrades', 'security', 'automatic'],
      },
    ],
  },
  {
    id: 'health',
    title: 'Место и нагрузка',
    icon: 'monitor_heart',
    color: '#C6412F',
    summary: 'Что съело диск и память, кто грузит процессор, кто держит порт.',
    items: [
      {
        title: 'Свободное место',
        command: 'df -h -x tmpfs -x devtmpfs -x squashfs',
        risk: 'read',
        keywords: ['диск', 'место', 'разделы', 'disk', 'free', 'space', 'df'],
      },
      {
        title: 'Кто съел диск',
        command: 'sudo du -xh / --max-depth=2 2>/dev/null | sort -rh | head -20',
        risk: 'read',
        note: 'Обходит весь корневой раздел: на большом диске займёт время.',
        keywords: ['диск', 'папки', 'размер', 'место', 'disk', 'usage', 'du', 'folders', 'big'],
      },
      {
        title: 'Память и swap',
        command: 'free -h && swapon --show',
        risk: 'read',
        keywords: ['память', 'оперативка', 'подкачка', 'memory', 'ram', 'swap', 'free'],
      },
      {
        title: 'Тяжёлые процессы',
        command: 'ps aux --sort=-%cpu | head -15',
        risk: 'read',
        keywords: ['процессы', 'процессор', 'нагрузка', 'cpu', 'processes', 'top', 'load'],
      },
      {
        title: 'Кто слушает порт',
        command: 'sudo ss -tulpn | grep :{{порт}}',
        risk: 'read',
        keywords: ['порт', 'занят', 'сокет', 'port', 'listen', 'socket', 'ss', 'netstat'],
      },
      {
        title: 'Нагрузка и аптайм',
        command: 'uptime && nproc',
        risk: 'read',
        note: 'Средняя нагрузка выше числа ядер — процессору не хватает сил.',
        keywords: ['нагрузка', 'аптайм', 'ядра', 'load', 'average', 'uptime', 'cores'],
      },
    ],
  },
  {
    id: 'access',
    title: 'Доступ',
    icon: 'key',
    color: '#0D597F',
    summary: 'Ключи, новые пользователи, проверка sshd, разбор чужих попыток входа.',
    items: [
      {
        title: 'Добавить ключ себе',
        command: "mkdir -p ~/.ssh && chmod 700 ~/.ssh && echo '{{ключ}}' >> ~/.ssh/authorized_keys && chmod 600 ~/.ssh/authorized_keys",
        risk: 'change',
        note: 'Вставьте открытый ключ целиком, одной строкой.',
        keywords: ['ключ', 'ssh', 'authorized_keys', 'key', 'public', 'pubkey'],
      },
      {
        title: 'Новый пользователь с sudo',
        command: "sudo adduser --disabled-password --gecos '' {{пользователь}} && sudo usermod -aG sudo {{пользователь}}",
        risk: 'change',
        note: 'Пароля у пользователя нет: входить ему по ключу.',
        keywords: ['пользователь', 'админ', 'учётная запись', 'user', 'adduser', 'sudo', 'admin', 'account'],
      },
      {
        title: 'Проверить конфиг sshd',
        command: "sudo sshd -t && echo 'Конфиг sshd в порядке'",
        risk: 'read',
        keywords: ['sshd', 'конфиг', 'проверка', 'config', 'test', 'check', 'ssh'],
      },
      {
        title: 'Перезапустить sshd',
        command: 'sudo sshd -t && sudo systemctl restart ssh',
        risk: 'restart',
        note: 'Сначала проверка конфига: с ошибкой в нём sshd не поднимется, и войти станет нельзя.',
        keywords: ['sshd', 'перезапуск', 'restart', 'ssh', 'service'],
      },
      {
        title: 'Неудачные входы за сутки',
        command: "sudo journalctl -u ssh --since '24 hours ago' --no-pager | grep -E 'Failed password|Invalid user' | tail -50",
        risk: 'read',
        keywords: ['входы', 'попытки', 'взлом', 'перебор', 'failed', 'login', 'bruteforce', 'auth'],
      },
    ],
  },
  {
    id: 'ufw',
    title: 'Файрвол',
    icon: 'shield',
    color: '#0E7C66',
    summary: 'Состояние ufw, открытие портов, безопасное первое включение.',
    items: [
      {
        title: 'Состояние ufw',
        command: 'sudo ufw status verbose',
        risk: 'read',
        keywords: ['файрвол', 'правила', 'брандмауэр', 'firewall', 'rules', 'status', 'ufw'],
      },
      {
        title: 'Открыть порт',
        command: 'sudo ufw allow {{порт}}/tcp',
        risk: 'change',
        keywords: ['порт', 'открыть', 'разрешить', 'port', 'allow', 'open', 'firewall'],
      },
      {
        title: 'Включить с доступом по SSH',
        command: 'sudo ufw allow OpenSSH && sudo ufw --force enable',
        risk: 'hard',
        note: 'Всё, что не разрешено явно, закроется. Если sshd слушает нестандартный порт, сначала откройте его, иначе доступ пропадёт.',
        keywords: ['включить', 'файрвол', 'firewall', 'enable', 'ssh', 'openssh'],
      },
    ],
  },
  {
    id: 'xray',
    title: 'VLESS (Xray)',
    icon: 'vpn_key',
    color: '#8E44AD',
    summary: 'Установка Xray-core, конфиг VLESS+Reality, ключи и ссылка для клиента.',
    items: [
      {
        title: 'Установить Xray',
        command: 'sudo bash -c "$(curl -fsSL https://github.com/XTLS/Xray-install/raw/main/install-release.sh)" @ install',
        risk: 'change',
        note: 'Официальный установочный скрипт Xray: скачивается и выполняется с правами root.',
        keywords: ['установка', 'xray', 'vless', 'reality', 'install', 'vpn'],
      },
      {
        title: 'Проверить, установлен ли',
        command: 'xray version',
        risk: 'read',
        keywords: ['версия', 'проверка', 'version', 'check', 'xray'],
      },
      {
        title: 'Сгенерировать uuid клиента',
        command: 'xray uuid',
        risk: 'read',
        keywords: ['uuid', 'клиент', 'идентификатор', 'client', 'id', 'generate'],
      },
      {
        title: 'Сгенерировать ключи Reality',
        command: 'xray x25519',
        risk: 'read',
        note: 'Приватный ключ — в конфиг сервера, публичный — в ссылку для клиента.',
        keywords: ['ключи', 'reality', 'x25519', 'keys', 'keypair', 'generate'],
      },
      {
        title: 'Записать конфиг VLESS+Reality',
        command: XRAY_CONFIG,
        risk: 'change',
        note: 'Перезаписывает /usr/local/etc/xray/config.json целиком. Короткий id — до 16 шестнадцатеричных знаков.',
        keywords: ['конфиг', 'vless', 'reality', 'config', 'json', 'inbound'],
      },
      {
        title: 'Запустить и включить автозапуск',
        command: 'sudo systemctl enable xray && sudo systemctl restart xray && systemctl status xray --no-pager',
        risk: 'restart',
        keywords: ['запуск', 'автозапуск', 'start', 'enable', 'service', 'xray'],
      },
      {
        title: 'Живой лог',
        command: 'sudo journalctl -u xray -n 100 -f',
        risk: 'read',
        keywords: ['лог', 'журнал', 'log', 'journal', 'xray'],
      },
      {
        title: 'Кто слушает порт',
        command: 'sudo ss -tlnp | grep xray',
        risk: 'read',
        keywords: ['порт', 'слушает', 'port', 'listen', 'ss', 'xray'],
      },
      {
        title: 'Собрать ссылку для клиента',
        command: 'echo "vless://{{uuid}}@{{хост}}:{{порт}}?encryption=none&flow=xtls-rprx-vision&security=reality&sni={{sni}}&fp=chrome&pbk={{публичный ключ}}&sid={{короткий id}}&type=tcp#{{имя}}"',
        risk: 'read',
        keywords: ['ссылка', 'клиент', 'подключение', 'link', 'url', 'client', 'share', 'vless'],
      },
    ],
  },
  {
    id: 'proxy',
    title: 'SOCKS5-прокси (Dante)',
    icon: 'router',
    color: '#2E86AB',
    summary: 'Свой SOCKS5 с логином и паролем: установка, конфиг, статус, проверка.',
    items: [
      {
        title: 'Установить dante-server',
        command: 'sudo apt update && sudo apt install -y dante-server',
        risk: 'change',
        keywords: ['установка', 'прокси', 'dante', 'socks', 'socks5', 'proxy', 'install'],
      },
      {
        title: 'Проверить, установлен ли',
        command: 'danted -v',
        risk: 'read',
        keywords: ['версия', 'проверка', 'version', 'check', 'dante', 'danted'],
      },
      {
        title: 'Определить внешний интерфейс',
        command: "ip -o -4 route show to default | awk '{print $5}'",
        risk: 'read',
        note: 'Имя интерфейса понадобится в конфиге.',
        keywords: ['интерфейс', 'сеть', 'маршрут', 'interface', 'network', 'route', 'eth0'],
      },
      {
        title: 'Создать пользователя для входа',
        command: 'sudo useradd -r -s /usr/sbin/nologin {{пользователь}} && sudo passwd {{пользователь}}',
        risk: 'change',
        note: 'Системный пользователь без оболочки; пароль спросят в терминале.',
        keywords: ['пользователь', 'логин', 'пароль', 'user', 'login', 'password', 'auth'],
      },
      {
        title: 'Записать конфиг danted',
        command: DANTE_CONFIG,
        risk: 'change',
        note: 'Перезаписывает /etc/danted.conf целиком.',
        keywords: ['конфиг', 'danted', 'config', 'socks', 'proxy'],
      },
      {
        title: 'Запустить и включить автозапуск',
        command: 'sudo systemctl enable danted && sudo systemctl restart danted && systemctl status danted --no-pager',
        risk: 'restart',
        keywords: ['запуск', 'автозапуск', 'start', 'enable', 'service', 'danted'],
      },
      {
        title: 'Открыть порт в файрволе',
        command: 'sudo ufw allow {{порт}}/tcp',
        risk: 'change',
        keywords: ['порт', 'файрвол', 'port', 'firewall', 'ufw', 'allow'],
      },
      {
        title: 'Проверить, что прокси отвечает',
        command: 'curl -s -x socks5h://{{пользователь}}:{{пароль}}@127.0.0.1:{{порт}} https://ifconfig.me; echo',
        risk: 'read',
        note: 'Спрашивает внешний адрес у публичного сервиса через сам прокси: в ответ придёт адрес сервера.',
        keywords: ['проверка', 'прокси', 'check', 'test', 'curl', 'proxy', 'socks5'],
      },
      {
        title: 'Собрать строку для клиента',
        command: 'echo "socks5://{{пользователь}}:{{пароль}}@$(curl -s https://ifconfig.me):{{порт}}"',
        risk: 'read',
        note: 'Внешний адрес сервера берётся у публичного сервиса.',
        keywords: ['ссылка', 'строка', 'клиент', 'link', 'url', 'client', 'socks5'],
      },
      {
        title: 'Живой лог',
        command: 'sudo journalctl -u danted -n 100 -f',
        risk: 'read',
        keywords: ['лог', 'журнал', 'log', 'journal', 'danted'],
      },
    ],
  },
  {
    id: 'amnezia',
    title: 'AmneziaWG',
    icon: 'security',
    color: '#C0392B',
    summary: 'WireGuard с обфускацией трафика: установка, ключи, конфиг, пиры.',
    items: [
      {
        title: 'Подключить PPA и установить',
        command: 'sudo add-apt-repository -y ppa:amnezia/ppa && sudo apt update && sudo apt install -y amneziawg',
        risk: 'change',
        keywords: ['установка', 'ppa', 'wireguard', 'awg', 'install', 'vpn'],
      },
      {
        title: 'Проверить, установлен ли',
        command: 'awg --version',
        risk: 'read',
        keywords: ['версия', 'проверка', 'version', 'check', 'awg'],
      },
      {
        title: 'Сгенерировать ключи сервера',
        command: 'sudo mkdir -p /etc/amnezia/amneziawg && awg genkey | sudo tee /etc/amnezia/amneziawg/server.key | awg pubkey | sudo tee /etc/amnezia/amneziawg/server.pub && sudo chmod 600 /etc/amnezia/amneziawg/server.key',
        risk: 'change',
        note: 'Печатает открытый ключ сервера; закрытый остаётся в server.key.',
        keywords: ['ключи', 'сервер', 'keys', 'genkey', 'pubkey', 'wireguard'],
      },
      {
        title: 'Записать конфиг интерфейса',
        command: AWG_SERVER_CONFIG,
        risk: 'change',
        note: 'Перезаписывает /etc/amnezia/amneziawg/awg0.conf целиком; клиенты получают адреса из 10.8.0.0/24.',
        keywords: ['конфиг', 'интерфейс', 'config', 'interface', 'awg0', 'wireguard'],
      },
      {
        title: 'Включить IP-форвардинг',
        command: "echo 'net.ipv4.ip_forward = 1' | sudo tee /etc/sysctl.d/99-forward.conf && sudo sysctl --system",
        risk: 'change',
        keywords: ['форвардинг', 'маршрутизация', 'forwarding', 'sysctl', 'routing', 'nat'],
      },
      {
        title: 'Поднять интерфейс и включить автозапуск',
        command: 'sudo systemctl enable --now awg-quick@awg0',
        risk: 'restart',
        keywords: ['запуск', 'автозапуск', 'интерфейс', 'start', 'enable', 'awg-quick', 'service'],
      },
      {
        title: 'Добавить клиента',
        command: 'sudo awg set awg0 peer {{публичный ключ клиента}} allowed-ips {{ip клиента}}/32 && sudo awg-quick save awg0',
        risk: 'change',
        note: 'Каждому клиенту — свой адрес из 10.8.0.0/24, например 10.8.0.2.',
        keywords: ['клиент', 'пир', 'peer', 'client', 'add', 'wireguard'],
      },
      {
        title: 'Кто подключён и когда был на связи',
        command: 'sudo awg show',
        risk: 'read',
        keywords: ['пиры', 'клиенты', 'рукопожатие', 'peers', 'handshake', 'status', 'show'],
      },
      {
        title: 'Посмотреть конфиг сервера',
        command: 'sudo cat /etc/amnezia/amneziawg/awg0.conf',
        risk: 'read',
        note: 'В выводе закрытый ключ сервера: не пересылайте его.',
        keywords: ['конфиг', 'просмотр', 'config', 'show', 'awg0'],
      },
      {
        title: 'Собрать конфиг для клиента',
        command: AWG_CLIENT_CONFIG,
        risk: 'read',
        note: 'Выводит конфиг на экран: сохраните его в клиенте как новый туннель.',
        keywords: ['клиент', 'конфиг', 'client', 'config', 'tunnel', 'wireguard'],
      },
    ],
  },
];
