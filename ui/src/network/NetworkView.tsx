import { useState, type ComponentType } from 'react';
import { Icon, useListKeys } from '../base';
import { Inventory } from './Inventory';
import { Vless } from './Vless';
import { Exits } from './Exits';
import { SystemProxy } from './SystemProxy';
import '../styles/sections.css';
import './network.css';

type SubId = 'inventory' | 'vless' | 'exit' | 'proxy';

// What each page's settings act on, under the list at the side.
const SUBVIEWS: readonly { id: SubId; title: string; subtitle: string; icon: string; component: ComponentType; note: string }[] = [
  { id: 'inventory', title: 'Прокси', subtitle: 'Инвентарь прокси — баланс ProxyLine, импорт, привязка к хостам', icon: 'dns', component: Inventory,
    note: 'Прокси инвентаря — данные самого Orvanel: ими пользуются только соединения тех хостов, которые их выбрали.' },
  { id: 'vless', title: 'VLESS', subtitle: 'Сервер по ссылке — прокси поднимает сам Orvanel', icon: 'vpn_lock', component: Vless,
    note: 'Туннель VLESS держит ядро Orvanel, пока оно работает: им пользуются соединения Orvanel, а с «Прокси на всю систему» — и вся машина.' },
  { id: 'exit', title: 'Выход', subtitle: 'Выходить в сеть через другую свою машину', icon: 'alt_route', component: Exits,
    note: 'Выход держит ядро Orvanel, пока оно работает: им пользуются только соединения Orvanel — терминалы, файлы, пробросы.' },
  { id: 'proxy', title: 'Системный', subtitle: 'HTTP, HTTPS и SOCKS для сетевой службы ОС', icon: 'settings_ethernet', component: SystemProxy,
    note: 'Эти настройки действуют на всю машину и остаются включёнными после закрытия программы.' },
];

/** The network section: the profile's proxies, and the tunnels and system settings that act
 *  on the machine as a whole. */
export function NetworkView() {
  const [sub, setSub] = useState<SubId>('inventory');
  const navKeys = useListKeys();
  const current = SUBVIEWS.find((s) => s.id === sub)!;
  const View = current.component;
  return (
    <div className="hosts-view network-view">
      <aside className="hosts-side" data-region="side" aria-label="Сеть">
        <div className="side-title">Сеть</div>
        <nav className="side-nav" aria-label="Разделы" onKeyDown={navKeys}>
          {SUBVIEWS.map((s) => (
            <button key={s.id} type="button" className={`side-item${s.id === sub ? ' on' : ''}`} aria-pressed={s.id === sub} onClick={() => setSub(s.id)}>
              <Icon name={s.icon} />
              <span className="grow side-label">{s.title}</span>
            </button>
          ))}
        </nav>
        <p className="muted small net-side-note">{current.note}</p>
      </aside>
      <section className="hosts-center" data-region="main">
        <div className="hosts-top">
          <div className="hosts-head">
            <div>
              <h2>{current.title}</h2>
              <div className="muted">{current.subtitle}</div>
            </div>
          </div>
        </div>
        <div className="hosts-scroll">
          <View key={sub} />
        </div>
      </section>
    </div>
  );
}
