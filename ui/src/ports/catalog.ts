// The shelves and the built-in catalogue of well-known service ports that the rule form offers
// and that sorts rules onto shelves.

export type ShelfId = 'db' | 'ai' | 'watch' | 'infra' | 'other';

export interface Shelf {
  id: ShelfId;
  title: string;
  icon: string;
  color: string;
}

/** In their order on the side column; the fallback shelf last. */
export const SHELVES: readonly Shelf[] = [
  { id: 'db', title: 'Базы данных', icon: 'database', color: '#0958d9' },
  { id: 'ai', title: 'Нейросети', icon: 'network_intelligence', color: '#531dab' },
  { id: 'watch', title: 'Наблюдение', icon: 'monitoring', color: '#08979c' },
  { id: 'infra', title: 'Хозяйство', icon: 'lan', color: '#d46b08' },
  { id: 'other', title: 'Прочее', icon: 'lan', color: '#5a6b84' },
];

export interface Service {
  shelf: Exclude<ShelfId, 'other'>;
  title: string;
  port: number;
  note: string;
  /** A web interface (shown with a globe instead of a cable). */
  web: boolean;
}

const s = (shelf: Service['shelf'], title: string, port: number, note: string, web = false): Service => ({ shelf, title, port, note, web });

export const SERVICES: readonly Service[] = [
  s('db', 'PostgreSQL', 5432, 'psql, pgAdmin, DBeaver'),
  s('db', 'MySQL / MariaDB', 3306, 'mysql, клиенты по тому же протоколу'),
  s('db', 'MongoDB', 27017, 'mongosh и Compass'),
  s('db', 'Redis', 6379, 'redis-cli, очереди и кеши'),
  s('db', 'ClickHouse HTTP', 8123, 'запросы curl-ом и большинство BI', true),
  s('db', 'ClickHouse native', 9000, 'clickhouse-client, быстрее HTTP'),
  s('db', 'Elasticsearch', 9200, 'REST-интерфейс поиска', true),
  s('db', 'Kafka', 9092, 'брокер; адрес в advertised.listeners должен совпасть'),
  s('ai', 'ComfyUI', 8188, 'веб-интерфейс графов', true),
  s('ai', 'Stable Diffusion WebUI', 7860, 'он же интерфейс gradio', true),
  s('ai', 'Ollama', 11434, 'REST для локальных моделей'),
  s('ai', 'text-generation-webui', 5000, 'API, совместимый с OpenAI'),
  s('ai', 'Jupyter', 8888, 'блокноты; токен берётся из вывода запуска', true),
  s('ai', 'TensorBoard', 6006, 'графики обучения', true),
  s('ai', 'vLLM', 8000, 'сервер вывода, API как у OpenAI'),
  s('watch', 'Grafana', 3000, 'дашборды', true),
  s('watch', 'Prometheus', 9090, 'сам сборщик и его консоль запросов', true),
  s('watch', 'Kibana', 5601, 'интерфейс к Elasticsearch', true),
  s('watch', 'Loki', 3100, 'логи; обычно смотрят через Grafana'),
  s('watch', 'Node exporter', 9100, 'метрики самой машины'),
  s('infra', 'RabbitMQ', 15672, 'панель управления; сам брокер на 5672', true),
  s('infra', 'MinIO', 9001, 'панель; S3-протокол на 9000', true),
  s('infra', 'Docker registry', 5000, 'приватный реестр образов'),
  s('infra', 'Portainer', 9443, 'панель управления контейнерами', true),
  s('infra', 'VNC', 5900, 'рабочий стол; :1 — это 5901'),
  s('infra', 'RDP', 3389, 'рабочий стол Windows'),
  s('infra', 'Vite / React dev', 5173, 'сборщик в режиме разработки', true),
];
