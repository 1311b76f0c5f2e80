import { useCallback, useEffect, useMemo, useState } from 'react';
import { app } from '../store';
import { useHosts } from '../store/hosts';
import { HostAvatar, busyControl } from '../base';
import { addressLine } from '../lib/hosts';
import type { Host } from '../rpc/records';
import { ConfirmDialog, ContextMenu, Field, focusSoon, Icon, IconButton, isMenuKey, SearchPicker, Segmented, Select, useListKeys, type MenuEntry, type PickEntry } from '../base';
import { errorText } from '../lib/errors';
import { SERVICES, SHELVES, type Service, type ShelfId } from './catalog';
import { portsArea, usePolling, usePorts } from './area';
import { hostInView } from '../store/hosts';
import { useSelector } from '../store/store';
import {
  cardState, emptyRuleForm, flowText, formOfRule, formValid, forwardHosts, inputOfForm, LISTEN_ADDRS, ownPort, pickService,
  portDigits, searchRules, shelfCounts, shelfOf, sshPreview, summaryText, validPort, type ForwardRule, type RuleForm,
} from './model';
import '../styles/sections.css';
import './ports.css';
import { TunnelSwitch } from './TunnelSwitch';

/** The port-forwarding section: shelves at the side, the rules in the centre, the rule form at
 *  the right. */
export function PortsView() {
  const rules = usePorts((s) => s.rules);
  const hosts = useHosts((s) => s.hosts);
  const [shelf, setShelf] = useState<ShelfId | null>(null);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<RuleForm>(() => emptyRuleForm());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [toDelete, setToDelete] = useState<ForwardRule | null>(null);
  const navKeys = useListKeys();

  const sshHosts = useMemo(() => hosts.filter((h) => h.protocol !== 'ftp'), [hosts]);
  // A new rule goes through the host in view, else the first SSH host.
  const inView = useSelector(hostInView, (s) => s.id);
  const firstHost = useMemo(() => {
    const all = forwardHosts(hosts).flatMap((g) => g.hosts);
    return all.find((h) => h.id === inView)?.id ?? all[0]?.id ?? '';
  }, [hosts, inView]);

  useEffect(() => {
    portsArea.read().catch((e: unknown) => setError(errorText(e)));
  }, []);
  // A new form picks its host once the hosts are known.
  useEffect(() => {
    if (form.id === null && form.hostId === '' && firstHost) setForm((f) => ({ ...f, hostId: firstHost }));
  }, [firstHost, form.id, form.hostId]);

  const anyRunning = (rules ?? []).some((r) => r.running);
  const poll = useCallback(() => portsArea.read(), []);
  usePolling(poll, anyRunning);

  const all = rules ?? [];
  const counts = shelfCounts(all);
  const onShelf = shelf ? all.filter((r) => shelfOf(r) === shelf) : all;
  const found = searchRules(onShelf, search, hosts);
  const running = found.filter((r) => r.running);
  const stopped = found.filter((r) => !r.running);

  /** One action at a time; its failure shows as an alert. */
  const act = async (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const newRule = () => setForm(emptyRuleForm(firstHost));
  // The saved rule's card is what the person looks at next.
  const save = () => act(async () => {
    const saved = await portsArea.save(inputOfForm(form));
    setForm(formOfRule(saved));
    focusSoon(() => document.querySelector<HTMLElement>(`.rule-card[data-id="${CSS.escape(saved.id)}"]`));
  });
  // A card moves between "Работают" and "Выключены" when it is switched: the focus follows it
  // there, to its switch when it was on the switch, else to the card.
  const toggle = (r: ForwardRule) => {
    const onSwitch = document.activeElement?.getAttribute('role') === 'switch';
    return act(() => portsArea.toggle(r)).then(() => {
      const card = `.rule-card[data-id="${CSS.escape(r.id)}"]`;
      focusSoon(() => document.querySelector<HTMLElement>(onSwitch ? `${card} [role="switch"]` : card));
    });
  };

  return (
    <div className="hosts-view ports-view">
      <aside className="hosts-side ports-shelves" data-region="side" aria-label="Полки">
        <div className="side-title">Полки</div>
        <nav className="side-nav" aria-label="Полки" onKeyDown={navKeys}>
          <button type="button" className={`side-item${shelf === null ? ' on' : ''}`} title="Все" aria-label={`Все: ${all.length}`} onClick={() => setShelf(null)}>
            <Icon name="apps" />
            <span className="grow side-label">Все</span>
            <span className="count">{all.length}</span>
          </button>
          {counts.map((c) => {
            const s = SHELVES.find((x) => x.id === c.id)!;
            return (
              <button key={c.id} type="button" data-shelf={c.id} className={`side-item${shelf === c.id ? ' on' : ''}`} title={s.title} aria-label={`${s.title}: ${c.count}`} onClick={() => setShelf(shelf === c.id ? null : c.id)}>
                <Icon name={s.icon} style={{ color: s.color }} />
                <span className="grow ellipsis side-label">{s.title}</span>
                <span className="count">{c.count}</span>
              </button>
            );
          })}
        </nav>
        {all.length === 0 && (
          <div className="muted small side-note">
            Полки появятся сами: добавите проброс к PostgreSQL — заведутся «Базы данных», к ComfyUI — «Нейросети».
          </div>
        )}
      </aside>

      <section className="hosts-center" data-region="main">
        <div className="hosts-top">
          <div className="hosts-head">
            <div>
              <h2>Проброс портов</h2>
              <div className="muted ports-summary">{summaryText(rules)}</div>
            </div>
            <button type="button" className="btn primary" onClick={() => {
              newRule();
              focusSoon(() => document.querySelector<HTMLElement>('.rule-form input'));
            }}>
              <Icon name="add" />
              Новое правило
            </button>
          </div>
          {all.length > 0 && (
            <label className="search">
              <Icon name="search" />
              <input className="search-input" value={search} placeholder="название, порт, адрес" aria-label="Поиск правил" onChange={(e) => setSearch(e.target.value)} />
              {search && <IconButton icon="close" label="Очистить" className="icon-btn small" onClick={() => setSearch('')} />}
            </label>
          )}
          {error && <div className="alert" role="alert"><Icon name="error" /> {error}</div>}
        </div>

        <div className="hosts-scroll">
          {rules === null ? (
            <div className="empty">
              <div className="spinner" />
            </div>
          ) : all.length === 0 ? (
            <div className="empty">
              <Icon name="lan" size={44} />
              <div className="empty-title">Правил пока нет</div>
              <p className="muted ports-explain">
                Правило открывает порт на этой машине и ведёт его соединения через выбранный сервер к адресу, который виден
                с него, — то же, что <span className="mono">ssh -L</span>. Наберите «postgres» в поле службы — номер порта
                подставится сам.
              </p>
            </div>
          ) : found.length === 0 ? (
            <div className="empty">
              <Icon name="search_off" size={44} />
              <div className="empty-title">Ничего не нашлось</div>
            </div>
          ) : (
            <div className="host-sections">
              {[{ title: 'Работают', list: running }, { title: 'Выключены', list: stopped }].map((g) => g.list.length > 0 && (
                <div key={g.title} className="host-section">
                  <div className="section-head">
                    <span className="section-name">{g.title}</span>
                    <span className="muted small">{g.list.length}</span>
                  </div>
                  <div className="host-list">
                    {g.list.map((r) => (
                      <RuleCard
                        key={r.id}
                        rule={r}
                        hosts={hosts}
                        chosen={form.id === r.id}
                        busy={busy}
                        onOpen={() => setForm(formOfRule(r))}
                        onToggle={() => void toggle(r)}
                        onDelete={() => setToDelete(r)}
                      />
                    ))}
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      </section>

      <aside className="hosts-detail ports-form" data-region="detail" aria-label="Правило">
        <RuleFormColumn form={form} setForm={setForm} hosts={hosts} sshHosts={sshHosts} rules={all} busy={busy} onSave={() => void save()} onDelete={() => {
          const r = all.find((x) => x.id === form.id);
          if (r) setToDelete(r);
        }} />
      </aside>

      {toDelete && (
        <ConfirmDialog
          title="Удалить правило?"
          text={`«${toDelete.label}» исчезнет из списка. Туннель, если он поднят, закроется.`}
          confirm="Удалить"
          onClose={() => setToDelete(null)}
          run={async () => {
            await portsArea.remove(toDelete.id);
            if (form.id === toDelete.id) newRule();
          }}
        />
      )}
    </div>
  );
}

function RuleCard({ rule, hosts, chosen, busy, onOpen, onToggle, onDelete }: {
  rule: ForwardRule;
  hosts: readonly Host[];
  chosen: boolean;
  busy: boolean;
  onOpen: () => void;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const state = cardState(rule);
  const hostGone = !hosts.some((h) => h.id === rule.hostId);
  // The card's menu holds what its click, switch and delete button do, for the menu key too.
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const entries: MenuEntry[] = [
    { icon: 'edit', label: 'Изменить', run: onOpen },
    {
      icon: rule.running ? 'stop_circle' : 'play_circle',
      label: rule.running ? 'Закрыть туннель' : 'Поднять туннель',
      disabled: hostGone ? 'Хоста этого правила больше нет' : busy ? 'Дождитесь конца прошлого действия' : null,
      run: onToggle,
    },
    'separator',
    { icon: 'delete', label: 'Удалить правило', danger: true, run: onDelete },
  ];
  // The menu stands beside the card, not in it: its clicks must not reach the card's own.
  return (
    <>
      <div
        className={`host-card rule-card${chosen ? ' selected' : ''}`}
        data-rule={rule.label}
        data-id={rule.id}
        data-running={rule.running}
        tabIndex={0}
        onClick={onOpen}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === 'Enter') onOpen();
          else if (isMenuKey(e)) {
            e.preventDefault();
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left + 24, y: r.top + Math.min(r.height, 40) });
          }
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <Icon name="arrow_forward" className={`rule-arrow${rule.running ? ' lit' : ''}`} />
        <div className="host-main">
          <div className="host-name">{rule.label}</div>
          <div className="host-addr mono">{flowText(rule, hosts)}</div>
          <div className={`rule-state ${state.tone}`}>
            {state.text}
            {state.detail && <span className="rule-detail">{state.detail}</span>}
          </div>
        </div>
        <IconButton icon="delete" label="Удалить правило" className="icon-btn danger" onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }} />
        <TunnelSwitch on={rule.running} {...busyControl(busy, hostGone)} onToggle={onToggle} />
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={entries} onClose={() => setMenu(null)} />}
    </>
  );
}

function serviceEntry(s: Service): PickEntry<{ port: number; title: string | null }> {
  const shelf = SHELVES.find((x) => x.id === s.shelf)!;
  return { key: `${s.title}:${s.port}`, value: { port: s.port, title: s.title }, title: s.title, note: s.note, tail: String(s.port), group: shelf.title };
}

const SERVICE_ENTRIES = SERVICES.map(serviceEntry);

function RuleFormColumn({ form, setForm, hosts, sshHosts, rules, busy, onSave, onDelete }: {
  form: RuleForm;
  setForm: (f: RuleForm | ((f: RuleForm) => RuleForm)) => void;
  hosts: readonly Host[];
  sshHosts: readonly Host[];
  rules: readonly ForwardRule[];
  busy: boolean;
  onSave: () => void;
  onDelete: () => void;
}) {
  const set = (patch: Partial<RuleForm>) => setForm((f) => ({ ...f, ...patch }));
  const host = hosts.find((h) => h.id === form.hostId) ?? null;
  const valid = formValid(form, sshHosts);
  const hostEntries = useMemo(
    () => forwardHosts(hosts).flatMap((g) => g.hosts.map((h) => ({ key: h.id, value: h.id, title: h.name, note: addressLine(h), group: g.group }))),
    [hosts],
  );
  const service = SERVICES.find((s) => String(s.port) === form.destPort) ?? null;

  if (sshHosts.length === 0) {
    return (
      <div className="detail">
        <div className="empty small">
          <Icon name="dns" size={36} />
          <div className="empty-title">Пробрасывать не через что.</div>
          <div className="muted">Добавьте хост с доступом по SSH — через него и пойдёт проброс.</div>
          <button type="button" className="btn primary" onClick={() => app.show('hosts')}>К хостам</button>
        </div>
      </div>
    );
  }

  return (
    <div className="detail rule-form">
      <div className="detail-name">{form.id ? 'Правило' : 'Новое правило'}</div>
      <Segmented
        label="Вид проброса"
        value="local"
        options={[
          { value: 'local', label: 'Локальный' },
          { value: 'remote', label: 'Удалённый', disabled: 'Обратный проброс (ssh -R) пока не сделан' },
          { value: 'socks', label: 'SOCKS' },
        ]}
        onChange={(v) => {
          if (v === 'socks') app.show('vpn');
        }}
      />
      <div className="muted small">Системный прокси и VPN — в разделе «VPN и прокси»</div>
      <Field label="Название">
        <input className="input" value={form.label} onChange={(e) => set({ label: e.target.value })} />
      </Field>
      <Field label="Через хост" group>
        <SearchPicker
          label="Через хост"
          entries={hostEntries}
          currentKey={form.hostId}
          current={host ? <><HostAvatar name={host.name} size={20} /> {host.name}</> : 'хост удалён'}
          onPick={(e) => set({ hostId: e.value })}
          render={(e) => (
            <>
              <HostAvatar name={e.title} size={24} />
              <span className="grow">
                <span className="picker-title">{e.title}</span>
                <span className="picker-note mono">{e.note}</span>
              </span>
            </>
          )}
        />
      </Field>
      <Field label="Служба на сервере" group>
        <SearchPicker
          label="Служба на сервере"
          placeholder="postgres, 5432…"
          entries={SERVICE_ENTRIES}
          currentKey={service ? `${service.title}:${service.port}` : undefined}
          free={(text) => {
            const n = ownPort(text);
            return n === null ? null : { key: `own:${n}`, value: { port: n, title: null }, title: String(n), note: 'свой номер, вне каталога' };
          }}
          current={service ? <>{service.title} <span className="muted mono">{service.port}</span></> : validPort(form.destPort) ? <>{form.destPort} <span className="muted">свой номер, вне каталога</span></> : <span className="muted">выберите службу</span>}
          onPick={(e) => setForm((f) => pickService(f, e.value.port, e.value.title, rules.filter((r) => r.id !== f.id)))}
          render={(e) => {
            const s = SERVICES.find((x) => x.title === e.title);
            return (
              <>
                <Icon name={s ? (s.web ? 'language' : 'cable') : 'tag'} />
                <span className="grow">
                  <span className="picker-title">{e.title}</span>
                  <span className="picker-note">{e.note}</span>
                </span>
                {e.tail && <span className="picker-tail mono">{e.tail}</span>}
              </>
            );
          }}
        />
      </Field>
      <div className="form-2">
        <Field label="Целевой адрес" className="grow">
          <input className="input mono" value={form.destHost} onChange={(e) => set({ destHost: e.target.value })} />
        </Field>
        <Field label="Порт" className="port-field">
          <input className="input mono" inputMode="numeric" aria-label="Целевой порт" value={form.destPort} onChange={(e) => set({ destPort: portDigits(e.target.value) })} />
        </Field>
      </div>
      <div className="muted small">Адрес разрешает сам сервер, а не эта машина.</div>
      <div className="form-2 wrap">
        <Field label="Слушать у себя" className="grow">
          <Select label="Слушать у себя" value={form.bindAddr} options={LISTEN_ADDRS.map((a) => ({ value: a.value, label: `${a.value} — ${a.label}` }))} onChange={(bindAddr) => set({ bindAddr })} />
        </Field>
        <Field label="Порт" className="port-field">
          <input className="input mono" inputMode="numeric" aria-label="Порт у себя" value={form.bindPort} onChange={(e) => set({ bindPort: portDigits(e.target.value) })} />
        </Field>
      </div>
      {valid && (
        <div className="ssh-preview">
          <div className="muted small">Тот же результат в командной строке:</div>
          <code className="mono">
            {sshPreview(form, host).map((word, i) => (
              <span key={i}>
                {i > 0 && ' '}
                <span className="ssh-word">{word}</span>
              </span>
            ))}
          </code>
        </div>
      )}
      <div className="row rule-buttons">
        {form.id && (
          <button type="button" className="btn danger" {...busyControl(busy)} onClick={onDelete}>
            <Icon name="delete" />
            Удалить
          </button>
        )}
        <span className="grow" />
        <button type="button" className="btn primary" {...busyControl(busy, !valid)} onClick={onSave}>Сохранить</button>
      </div>
    </div>
  );
}
