import { useState } from 'react';
import { app } from '../store';
import { Icon, useListKeys } from '../base';
import { SETTINGS_PAGES } from './pages';
import { takeSettingsPreset } from '../store/settingsPage';

export function Settings() {
  const [pageId, setPageId] = useState(takeSettingsPreset);
  const page = SETTINGS_PAGES.find((p) => p.id === pageId) ?? (SETTINGS_PAGES[0] as (typeof SETTINGS_PAGES)[number]);
  const Page = page.component;
  const navKeys = useListKeys();
  return (
    <div className="settings">
      <aside className="settings-side" data-region="side" aria-label="Настройки" onKeyDown={navKeys}>
        <div className="settings-side-title">Настройки</div>
        {SETTINGS_PAGES.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`settings-nav${p.id === page.id ? ' shown' : ''}`}
            aria-current={p.id === page.id ? 'page' : undefined}
            onClick={() => setPageId(p.id)}
          >
            <Icon name={p.icon} fill={p.id === page.id} />
            <span>{p.title}</span>
          </button>
        ))}
      </aside>
      <section className="settings-main" data-region="main">
        <div className="settings-head">
          <button type="button" className="btn ghost" onClick={() => app.back()}>
            <Icon name="arrow_back" />
            Назад
          </button>
          <div>
            <h2>{page.title}</h2>
            <div className="muted">{page.subtitle}</div>
          </div>
        </div>
        <div className="settings-body" data-entry data-page={page.id}>
          <Page key={page.id} />
        </div>
      </section>
    </div>
  );
}
