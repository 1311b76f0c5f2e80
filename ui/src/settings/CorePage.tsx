import { app, useApp } from '../store';
import { Icon } from '../base';

export function CorePage() {
  const provider = useApp((s) => s.provider);
  const user = useApp((s) => s.user);
  if (!provider) return null;
  return (
    <div className="stack">
      <div className="block">
        <div className="kv"><span className="muted">Ядро</span><span>{provider.label}</span></div>
        <div className="kv"><span className="muted">Адрес</span><span className="mono">{provider.url}</span></div>
        <div className="kv"><span className="muted">Пользователь</span><span>{!user || user.id === 'local' ? 'без учётной записи' : user.username}</span></div>
      </div>
      {provider.kind === 'remote' && (
        <div>
          <button type="button" className="btn danger" onClick={() => void app.logout()}><Icon name="logout" />Выйти</button>
        </div>
      )}
    </div>
  );
}
