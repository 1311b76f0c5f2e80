import { useMemo, useState } from 'react';
import { Icon, Segmented, useListKeys, busyControl } from '../../base';
import { errorText } from '../../lib/errors';
import { plural } from '../../lib/format';
import { CommandText } from '../../base/CommandText';
import { snippetsArea, useSnippets } from '../area';
import { PACKS } from './packs';
import { filterCommands, filterPacks, isOwned, missingOf, ownedSet, type PackFilter } from './search';
import { RISK_LABELS, type CatalogCommand, type CatalogPack } from './types';
import '../../styles/sections.css';
import '../snippets.css';
import './catalog.css';

const commandsWord = (n: number) => `${n} ${plural(n, 'команда', 'команды', 'команд')}`;
const TOTAL = PACKS.reduce((n, p) => n + p.items.length, 0);

function PackIcon({ pack, size = 40 }: { pack: CatalogPack; size?: number }) {
  return (
    <span className="pack-icon" style={{ background: pack.color, width: size, height: size }}>
      <span aria-hidden="true" className="icon icon-fill" style={{ fontSize: Math.round(size * 0.55) }}>{pack.icon}</span>
    </span>
  );
}

/** The built-in command catalogue. Adding only puts commands into the user's snippets. */
export function CatalogView({ onBack }: { onBack: () => void }) {
  const snippets = useSnippets((s) => s.snippets);
  const owned = useMemo(() => ownedSet(snippets.map((s) => s.command)), [snippets]);
  const [filter, setFilter] = useState<PackFilter>('all');
  const [view, setView] = useState<'packs' | 'commands'>('packs');
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<string>(PACKS[0]?.id ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const navKeys = useListKeys();

  const open = PACKS.filter((p) => missingOf(p, owned).length > 0).length;
  const packs = filterPacks(PACKS, search, filter, owned);
  const commands = filterCommands(PACKS, search, filter, owned);
  const pack = PACKS.find((p) => p.id === chosen) ?? (PACKS[0] as CatalogPack);

  const add = async (p: CatalogPack, items: readonly CatalogCommand[]) => {
    if (items.length === 0) return;
    setBusy(true);
    setError(null);
    try {
      await snippetsArea.addFromCatalog(p, items);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const empty =
    filter === 'done' ? 'Ни один набор пока не добавлен целиком.' : filter === 'open' ? 'Все наборы уже разобраны — добавлять нечего.' : 'В каталоге нет команд под этот запрос.';
  const filterItem = (id: PackFilter, icon: string, label: string, count: number) => (
    <button type="button" className={`side-item${filter === id ? ' on' : ''}`} onClick={() => setFilter(id)}>
      <Icon name={icon} />
      <span className="grow">{label}</span>
      <span className="count">{count}</span>
    </button>
  );

  return (
    <div className="hosts-view catalog-view">
      <aside className="hosts-side" data-region="side" aria-label="Каталог" onKeyDown={navKeys}>
        <nav className="side-nav">
          <button type="button" className="side-item" onClick={onBack}>
            <Icon name="arrow_back" />
            <span className="grow">Мои сниппеты</span>
            <span className="count">{snippets.length}</span>
          </button>
        </nav>
        <div className="side-title">Каталог</div>
        <nav className="side-nav">
          {filterItem('all', 'library_books', 'Все наборы', PACKS.length)}
          {filterItem('open', 'playlist_add', 'Есть что добавить', open)}
          {filterItem('done', 'done_all', 'Добавлены целиком', PACKS.length - open)}
        </nav>
        <div className="side-title">Что внутри</div>
        <nav className="side-nav">
          {PACKS.map((p) => (
            <button key={p.id} type="button" className={`side-item${p.id === pack.id ? ' on' : ''}`} onClick={() => setChosen(p.id)}>
              <span className="pack-dot" style={{ background: p.color }} />
              <span className="grow ellipsis">{p.title}</span>
              <span className="count">{p.items.length}</span>
            </button>
          ))}
        </nav>
      </aside>

      <section className="hosts-center" data-region="main">
        <div className="hosts-top">
          <div className="hosts-head">
            <div>
              <h2>Каталог команд</h2>
              <div className="muted">
                {`${PACKS.length} ${plural(PACKS.length, 'набор', 'набора', 'наборов')}, ${commandsWord(TOTAL)} для ubuntu — каталог лежит внутри Orvanel, сети не требует`}
              </div>
            </div>
          </div>
          <div className="hosts-tools">
            <Segmented
              label="Вид"
              value={view}
              options={[{ value: 'packs', label: 'Наборы', icon: 'grid_view' }, { value: 'commands', label: 'Отдельные команды', icon: 'list' }]}
              onChange={setView}
            />
            <label className="search">
              <Icon name="search" />
              <input className="search-input" value={search} placeholder="nginx, postgres, certbot, ufw…" onChange={(e) => setSearch(e.target.value)} />
              {search && (
                <button type="button" className="icon-btn small" aria-label="Очистить" title="Очистить" onClick={() => setSearch('')}>
                  <Icon name="close" />
                </button>
              )}
            </label>
          </div>
          {error && <div className="alert">{error}</div>}
        </div>

        <div className="hosts-scroll">
          {view === 'packs' ? (
            packs.length === 0 ? (
              <div className="empty"><Icon name="search_off" size={40} /><div>{empty}</div></div>
            ) : (
              <div className="pack-grid">
                {packs.map((p) => {
                  const missing = missingOf(p, owned);
                  return (
                    <div
                      key={p.id}
                      className={`pack-card${p.id === pack.id ? ' chosen' : ''}`}
                      data-pack={p.id}
                      onClick={() => setChosen(p.id)}
                    >
                      <div className="pack-top">
                        <PackIcon pack={p} />
                        <div className="grow">
                          <div className="pack-title">{p.title}</div>
                          <div className="muted small">{commandsWord(p.items.length)}</div>
                        </div>
                      </div>
                      <div className="pack-summary">{p.summary}</div>
                      <div className="pack-foot">
                        <span className={`small ${missing.length ? 'muted' : 'ok-note'}`}>
                          {missing.length ? `не добавлено: ${missing.length}` : 'все команды у вас'}
                        </span>
                        <button
                          type="button"
                          className={`btn small-btn${missing.length ? ' primary' : ''}`}
                          {...busyControl(busy, missing.length === 0)}
                          onClick={(e) => {
                            e.stopPropagation();
                            void add(p, missing);
                          }}
                        >
                          <Icon name={missing.length ? 'add' : 'check'} />
                          {missing.length ? 'Добавить' : 'Добавлен'}
                        </button>
                      </div>
                    </div>
                  );
                })}
              </div>
            )
          ) : commands.length === 0 ? (
            <div className="empty"><Icon name="search_off" size={40} /><div>{empty}</div></div>
          ) : (
            <div className="snippet-list">
              {commands.map((c) => (
                <CommandRow key={`${c.pack.id}:${c.item.title}`} pack={c.pack} item={c.item} owned={c.owned} busy={busy} dot onAdd={() => void add(c.pack, [c.item])} />
              ))}
            </div>
          )}
        </div>
      </section>

      <aside className="hosts-detail catalog-detail" data-region="detail" aria-label={pack.title}>
        <PackDetail pack={pack} owned={owned} busy={busy} add={add} />
      </aside>
    </div>
  );
}

function CommandRow({ pack, item, owned, busy, dot, onAdd }: {
  pack: CatalogPack;
  item: CatalogCommand;
  owned: boolean;
  busy: boolean;
  dot?: boolean;
  onAdd: () => void;
}) {
  return (
    <div className="snippet-card command-row" data-command={item.title}>
      <div className="snippet-top nowrap">
        <div className="top-main">
          {dot && <span className="pack-dot" style={{ background: pack.color }} title={pack.title} />}
          <span className="snippet-title">{item.title}</span>
          <span className={`risk risk-${item.risk}`}>{RISK_LABELS[item.risk]}</span>
        </div>
        <button type="button" className="btn small-btn" {...busyControl(busy, owned)} onClick={onAdd}>
          <Icon name={owned ? 'check' : 'add'} />
          {owned ? 'Уже в сниппетах' : 'Добавить'}
        </button>
      </div>
      <CommandText command={item.command} />
      {item.note && <div className={`command-note${item.risk === 'hard' ? ' warn' : ''}`}>{item.note}</div>}
    </div>
  );
}

function PackDetail({ pack, owned, busy, add }: {
  pack: CatalogPack;
  owned: ReadonlySet<string>;
  busy: boolean;
  add: (p: CatalogPack, items: readonly CatalogCommand[]) => Promise<void>;
}) {
  const missing = missingOf(pack, owned);
  return (
    <div className="detail">
      <div className="detail-head">
        <PackIcon pack={pack} size={48} />
        <div className="grow">
          <div className="detail-name">{pack.title}</div>
          <div className="muted small">
            {`${commandsWord(pack.items.length)} · ${missing.length ? `не добавлено: ${missing.length}` : 'все добавлены'}`}
          </div>
        </div>
      </div>
      <div className="muted">{pack.summary}</div>
      <button type="button" className="btn primary wide" {...busyControl(busy, missing.length === 0)} onClick={() => void add(pack, missing)}>
        <Icon name={missing.length ? 'playlist_add' : 'done_all'} />
        {missing.length ? `Добавить остальные (${missing.length})` : 'Всё уже добавлено'}
      </button>
      <div className="snippet-list">
        {pack.items.map((item) => (
          <CommandRow key={item.title} pack={pack} item={item} owned={isOwned(item, owned)} busy={busy} onAdd={() => void add(pack, [item])} />
        ))}
      </div>
      <div className="note">
        <b>Откуда это берётся.</b> Список встроен в Orvanel и одинаков у всех: команды собраны по документации Ubuntu и
        самих проектов. Добавленная команда становится обычным сниппетом — её можно править как угодно.
      </div>
      <div className="note">
        <b>Ничего не выполняется само.</b> Добавление только кладёт команду в ваш список. Запускается она из терминала, и
        перед вставкой Orvanel спросит значения подстановок.
      </div>
    </div>
  );
}
