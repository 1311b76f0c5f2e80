import { useApp } from '../store';
import type { FilesTab, TerminalTab } from '../store';
import { Icon } from '../base';
import { letterAvatar } from '../lib/avatar';
import { plural } from '../lib/format';

// Stand-ins for views that live in their own folders. Each is replaced in views.tsx once its
// folder provides the real view.

export function HostsPlaceholder() {
  const hosts = useApp((s) => s.hosts);
  const loaded = useApp((s) => s.hostsLoaded);
  const error = useApp((s) => s.hostsError);
  return (
    <div className="page">
      <div className="page-head">
        <div>
          <h2>Хосты</h2>
          <div className="muted">{loaded ? (hosts.length ? `${hosts.length} ${plural(hosts.length, 'хост', 'хоста', 'хостов')}` : 'пусто') : 'Загружаем…'}</div>
        </div>
      </div>
      {error && <div className="alert">{error}</div>}
      <div className="list">
        {hosts.map((h) => {
          const a = letterAvatar(h.name);
          return (
            <div className="list-row" key={h.id}>
              <span className="avatar" style={{ background: a.color }}>{a.letter}</span>
              <div className="grow">
                <div className="row-title">{h.name}</div>
                <div className="row-sub mono">{h.origin === 'peer' ? `${h.username}@своё устройство` : `${h.username}@${h.hostname}:${h.port}`}</div>
              </div>
            </div>
          );
        })}
        {loaded && hosts.length === 0 && !error && (
          <div className="empty">
            <Icon name="dns" size={40} />
            <div>Хостов пока нет</div>
          </div>
        )}
      </div>
    </div>
  );
}

export function SectionPlaceholder({ title, icon }: { title: string; icon: string }) {
  return (
    <div className="page">
      <div className="page-head"><h2>{title}</h2></div>
      <div className="empty">
        <Icon name={icon} size={40} />
        <div>{title}</div>
      </div>
    </div>
  );
}

export function TerminalPlaceholder({ tab }: { tab: TerminalTab; active: boolean }) {
  return (
    <div className="term-placeholder">
      <div className="mono">{tab.title}</div>
      <div className="muted">{({ connecting: 'Подключение', ready: 'Подключён', closed: 'Закрыт', error: 'Ошибка' } as const)[tab.state]}</div>
    </div>
  );
}

export function FilesPlaceholder({ tab }: { tab: FilesTab; active: boolean }) {
  return (
    <div className="page">
      <div className="page-head"><h2>{tab.title}</h2></div>
    </div>
  );
}
