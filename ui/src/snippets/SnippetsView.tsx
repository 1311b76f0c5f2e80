import { useMemo, useState } from 'react';
import type { Snippet } from './types';
import { snippetsArea, useSnippets } from './area';
import { Icon, IconButton, ConfirmDialog, useAction, useListKeys } from '../base';
import { CatalogView } from './catalog/CatalogView';
import { catalogForSnippetSearch, ownedSet, type PackCommand } from './catalog/search';
import { RISK_LABELS } from './catalog/types';
import { CommandText } from '../base/CommandText';
import { SnippetFormDialog } from './SnippetForm';
import { groupSnippets, NO_SNIPPET_GROUP, searchSnippets, snippetGroups } from './model';
import { placeholderNames } from '../lib/placeholders';
import { plural } from '../lib/format';
import '../styles/sections.css';
import './snippets.css';

type GroupPick = { kind: 'all' } | { kind: 'group'; name: string | null };

/** The snippets section; "Готовые команды" turns it into the catalogue. */
export function SnippetsView() {
  const [catalog, setCatalog] = useState(false);
  return catalog ? <CatalogView onBack={() => setCatalog(false)} /> : <OwnSnippets openCatalog={() => setCatalog(true)} />;
}

function OwnSnippets({ openCatalog }: { openCatalog: () => void }) {
  const snippets = useSnippets((s) => s.snippets);
  const loaded = useSnippets((s) => s.snippetsLoaded);
  const [pick, setPick] = useState<GroupPick>({ kind: 'all' });
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<null | { snippet: Snippet | null }>(null);
  const [toDelete, setToDelete] = useState<Snippet | null>(null);
  // The catalogue command being added; one at a time.
  const [adding, setAdding] = useState<string | null>(null);
  const add = useAction();
  const navKeys = useListKeys();

  const groups = useMemo(() => snippetGroups(snippets), [snippets]);
  const owned = useMemo(() => ownedSet(snippets.map((s) => s.command)), [snippets]);
  const inGroup = pick.kind === 'all' ? snippets : snippets.filter((s) => (s.group || null) === pick.name);
  const own = searchSnippets(inGroup, search);
  const sections = groupSnippets(own);
  const fromCatalog = catalogForSnippetSearch(search, owned);
  const searching = search.trim() !== '';
  const chosen = (name: string | null) => pick.kind === 'group' && pick.name === name;

  const addOne = async (c: PackCommand) => {
    const key = `${c.pack.id}:${c.item.title}`;
    setAdding(key);
    await add.run(() => snippetsArea.addFromCatalog(c.pack, [c.item]));
    setAdding(null);
  };

  const buttons = (
    <>
      <button type="button" className="btn" onClick={openCatalog}>
        <Icon name="menu_book" />
        Готовые команды
      </button>
      <button type="button" className="btn primary" onClick={() => setForm({ snippet: null })}>
        <Icon name="add" />
        Новый сниппет
      </button>
    </>
  );

  return (
    <div className="hosts-view snippets-view">
      <aside className="hosts-side" data-region="side" aria-label="Библиотека">
        <div className="side-title">Библиотека</div>
        <nav className="side-nav" aria-label="Группы" onKeyDown={navKeys}>
          <button type="button" className={`side-item${pick.kind === 'all' ? ' on' : ''}`} onClick={() => setPick({ kind: 'all' })}>
            <Icon name="apps" />
            <span className="grow">Все</span>
            <span className="count">{snippets.length}</span>
          </button>
          {groups.map((g) => (
            <button
              key={g.name ?? ''}
              type="button"
              className={`side-item${chosen(g.name) ? ' on' : ''}`}
              onClick={() => setPick(chosen(g.name) ? { kind: 'all' } : { kind: 'group', name: g.name })}
            >
              <Icon name={g.name ? 'folder' : 'folder_off'} />
              <span className="grow ellipsis">{g.name ?? NO_SNIPPET_GROUP}</span>
              <span className="count">{g.count}</span>
            </button>
          ))}
        </nav>
      </aside>

      <section className="hosts-center" data-region="main">
        <div className="hosts-top">
          <div className="hosts-head">
            <div>
              <h2>Сниппеты</h2>
              <div className="muted">
                {snippets.length === 0
                  ? 'Заготовки команд, которые вставляются в терминал'
                  : `${snippets.length} ${plural(snippets.length, 'сниппет', 'сниппета', 'сниппетов')} — текст команд хранится зашифрованным`}
              </div>
            </div>
            <div className="row">{buttons}</div>
          </div>

          {(snippets.length > 0 || searching) && (
            <label className="search">
              <Icon name="search" />
              <input className="search-input" value={search} placeholder="Поиск по своим и готовым командам" onChange={(e) => setSearch(e.target.value)} />
              {search && (
                <IconButton icon="close" label="Очистить" className="icon-btn small" onClick={() => setSearch('')} />
              )}
            </label>
          )}
          {add.error && <div className="alert">{add.error}</div>}
        </div>

        <div className="hosts-scroll">
          {!loaded && snippets.length === 0 ? (
            <div className="empty">
              <div className="spinner" />
              <div>Читаем библиотеку…</div>
            </div>
          ) : snippets.length === 0 && !searching ? (
            <div className="empty snippets-empty">
              <Icon name="bolt" size={44} />
              <div className="empty-title">Сниппетов пока нет</div>
              <p className="muted">
                Сохраните команду, которую набираете часто, и вставляйте её в терминал в один клик или по Alt + цифра.
                В терминале Ctrl+S сохраняет выделенный текст как сниппет, а в готовых командах — десятки проверенных
                рецептов для Ubuntu.
              </p>
              <div className="row">{buttons}</div>
            </div>
          ) : own.length === 0 && fromCatalog.length === 0 ? (
            <div className="empty">
              <Icon name="search_off" size={44} />
              <div className="empty-title">Ничего не нашлось</div>
              <div>Ни один сниппет — свой или из каталога — не подходит под запрос.</div>
            </div>
          ) : (
            <div className="host-sections">
              {sections.map((s) => (
                <div key={s.group ?? ''} className="host-section">
                  <div className="section-head">
                    <Icon name={s.group ? 'folder' : 'folder_off'} />
                    <span className="section-name">{s.group ?? NO_SNIPPET_GROUP}</span>
                    <span className="muted small">{s.snippets.length}</span>
                  </div>
                  <div className="snippet-list">
                    {s.snippets.map((sn) => (
                      <SnippetCard key={sn.id} snippet={sn} onEdit={() => setForm({ snippet: sn })} onDelete={() => setToDelete(sn)} />
                    ))}
                  </div>
                </div>
              ))}
              {fromCatalog.length > 0 && (
                <div className="host-section">
                  <div className="section-head">
                    <Icon name="menu_book" />
                    <span className="section-name">Из каталога</span>
                    <span className="muted small">{fromCatalog.length}</span>
                  </div>
                  <div className="snippet-list">
                    {fromCatalog.map((c) => {
                      const key = `${c.pack.id}:${c.item.title}`;
                      return (
                        <div key={key} className="snippet-card catalog-hit">
                          <div className="snippet-top">
                            <span className="pack-dot" style={{ background: c.pack.color }} title={c.pack.title} />
                            <span className="snippet-title">{c.item.title}</span>
                            <span className="muted small">{c.pack.title}</span>
                            <span className={`risk risk-${c.item.risk}`}>{RISK_LABELS[c.item.risk]}</span>
                            <span className="grow" />
                            <button type="button" className="btn small-btn" disabled={adding !== null} onClick={() => void addOne(c)}>
                              <Icon name="add" />
                              Добавить в свои
                            </button>
                          </div>
                          <CommandText command={c.item.command} />
                        </div>
                      );
                    })}
                  </div>
                </div>
              )}
            </div>
          )}
        </div>
      </section>

      {form && <SnippetFormDialog snippet={form.snippet} onClose={() => setForm(null)} />}
      {toDelete && (
        <ConfirmDialog
          title="Удалить сниппет"
          text={`«${toDelete.title}» исчезнет вместе с текстом команды. Отменить это будет нечем.`}
          confirm="Удалить"
          onClose={() => setToDelete(null)}
          run={() => snippetsArea.deleteSnippet(toDelete.id).catch(() => {})}
        />
      )}
    </div>
  );
}

function SnippetCard({ snippet, onEdit, onDelete }: { snippet: Snippet; onEdit: () => void; onDelete: () => void }) {
  const names = placeholderNames(snippet.command);
  return (
    <div className="snippet-card" data-snippet={snippet.title}>
      <div className="snippet-top">
        <span className="snippet-title">{snippet.title}</span>
        {typeof snippet.hotkey === 'number' && snippet.hotkey >= 1 && snippet.hotkey <= 9 && <kbd>{`Alt+${snippet.hotkey}`}</kbd>}
        {names.map((n) => (
          <span key={n} className="tag brand">{n}</span>
        ))}
        <span className="grow" />
        <IconButton icon="edit" label="Изменить" onClick={onEdit} />
        <IconButton icon="delete" label="Удалить" className="icon-btn danger" onClick={onDelete} />
      </div>
      <CommandText command={snippet.command} />
    </div>
  );
}
