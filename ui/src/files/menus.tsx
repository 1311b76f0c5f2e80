import { useCallback, useEffect, useState } from 'react';
import { forgetPlace, probePaths, readHome, recentPlaces, saveHome } from './actions';
import { Dropdown, Icon, usePicker } from '../base';
import type { FileEndpoint } from './endpoint';
import type { Place } from './types';

// The home menu and the places menu of a pane's path bar.

/** The usual folders of an Ubuntu server, offered when they exist on the host. */
export const USUAL_FOLDERS: readonly [string, string][] = [
  ['/var/www', 'файлы сайтов'],
  ['/var/www/html', 'страница по умолчанию'],
  ['/etc/nginx/sites-available', 'описания сайтов nginx'],
  ['/etc/nginx/sites-enabled', 'включённые сайты'],
  ['/etc/nginx', 'настройки nginx'],
  ['/var/log/nginx', 'логи nginx'],
  ['/etc/apache2/sites-available', 'описания сайтов apache'],
  ['/etc/letsencrypt/live', 'сертификаты certbot'],
  ['/etc/systemd/system', 'свои службы'],
  ['/var/log', 'логи системы'],
  ['/home', 'домашние каталоги'],
  ['/srv', 'данные сервисов'],
  ['/opt', 'сторонние программы'],
  ['/usr/local/bin', 'свои команды'],
  ['/etc/ssh', 'настройки ssh'],
  ['/etc/postgresql', 'настройки postgresql'],
  ['/etc/docker', 'настройки docker'],
  ['/etc/cron.d', 'расписания по времени'],
];

type Home = { own: string | null; any: string | null };

export function HomeMenu({ endpoint, hostId, path, isLocal }: { endpoint: FileEndpoint; hostId: string | null; path: string; isLocal: boolean }) {
  const [home, setHome] = useState<Home>({ own: null, any: null });
  const read = useCallback(() => {
    readHome(hostId).then((r) => setHome({ own: r.own ?? null, any: r.any ?? null }), () => {});
  }, [hostId]);
  const picker = usePicker(read);
  useEffect(read, [read]);
  const close = () => {
    picker.close();
    read();
  };
  const set = (p: string | null, global: boolean) => {
    saveHome(hostId, p, global).catch(() => {}).finally(read);
  };
  const current = home.own ?? home.any;
  const standing = home.own !== null && home.own === path;
  const item = (icon: string, label: string, run: () => void, note?: string) => (
    <button type="button" role="menuitem" className="menu-item" onClick={() => {
      close();
      run();
    }}>
      <Icon name={icon} />
      <span className="grow">
        <span>{label}</span>
        {note && <span className="picker-note">{note}</span>}
      </span>
    </button>
  );
  return (
    <>
      <button
        type="button"
        className={`icon-btn${standing ? ' on' : ''}`}
        aria-label="Домашний каталог"
        title={standing ? 'Домашняя папка — нажмите, чтобы снять' : 'Домашний каталог'}
        {...picker.button}
        onClick={() => (standing ? set(null, false) : picker.button.onClick())}
      >
        <Icon name="home" fill={standing} />
      </button>
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={close} from={picker.from} label="Домашний каталог" className="home-menu">
          {current ? (
            item('home', 'Домашний каталог', () => void endpoint.navigate(current), home.own ? current : `${current} · общая`)
          ) : (
            <div className="menu-note muted small">Пока не назначен — панель открывается там, куда пускает система.</div>
          )}
          <div className="menu-head">Сделать домашним текущий</div>
          {item('push_pin', isLocal ? 'Для этой машины' : 'Для этого хоста', () => set(path, false))}
          {isLocal && item('public', 'Для всех панелей', () => set(path, true), 'где своей нет')}
          {home.own !== null && item('close', 'Забыть домашний', () => set(null, false))}
          {isLocal && home.any !== null && item('close', 'Забыть общий', () => set(null, true))}
        </Dropdown>
      )}
    </>
  );
}

/** What the usual-folder check of one SFTP session found; kept while the page lives. */
type Probe = { state: 'testing' | 'done' | 'failed'; found: string[] };
const probes = new Map<string, Probe>();

export function PlacesMenu({ endpoint, hostId, sessionId, path }: { endpoint: FileEndpoint; hostId: string | null; sessionId: string | null; path: string }) {
  const [places, setPlaces] = useState<Place[]>([]);
  const [probe, setProbe] = useState<Probe | null>(null);
  const remote = hostId !== null;
  const read = useCallback(() => {
    recentPlaces(hostId, 12).then((r) => setPlaces(r ?? []), () => {});
  }, [hostId]);
  const picker = usePicker(read);
  useEffect(read, [read, path]);

  // The check runs when the menu first opens on a session, one call per folder; closing the
  // menu stops it, and the next opening runs it again.
  useEffect(() => {
    if (!picker.open || !remote || !sessionId) return;
    const known = probes.get(sessionId);
    if (known && known.state !== 'testing') {
      setProbe(known);
      return;
    }
    let stopped = false;
    const run: Probe = { state: 'testing', found: [] };
    probes.set(sessionId, run);
    setProbe({ ...run });
    void (async () => {
      let answered = 0;
      for (const [folder] of USUAL_FOLDERS) {
        if (stopped) return;
        try {
          const r = await probePaths(sessionId, [folder]);
          answered++;
          if (r.paths?.includes(folder)) run.found.push(folder);
        } catch {
          // A failed look just skips its folder.
        }
      }
      if (stopped) return;
      run.state = answered === 0 ? 'failed' : 'done';
      setProbe({ ...run });
    })();
    return () => {
      stopped = true;
      if (run.state === 'testing') probes.delete(sessionId);
    };
  }, [picker.open, remote, sessionId]);

  const forget = (p: string) => {
    setPlaces((list) => list.filter((x) => x.path !== p));
    forgetPlace(hostId, p).catch(() => {});
  };
  const go = (p: string) => {
    picker.close();
    void endpoint.navigate(p);
  };
  const usual = (probe?.found ?? []).filter((f) => !places.some((p) => p.path === f));

  return (
    <>
      <button type="button" className="icon-btn" aria-label="Куда уже заходили" title="Куда уже заходили" {...picker.button}>
        <Icon name="history" />
      </button>
      {picker.open && (
        <Dropdown anchor={picker.anchor} onClose={picker.close} from={picker.from} label="Куда уже заходили" className="places-menu">
          <div className="menu-head">Куда уже заходили</div>
          {places.length === 0 && (
            <div className="menu-note muted small">Пока пусто. Сюда попадают каталоги, которые вы открывали в этой панели, — чем чаще, тем выше в списке.</div>
          )}
          {places.map((p) => (
            <div key={p.path} className="place-row">
              <button type="button" role="menuitem" className="menu-item grow" onClick={() => go(p.path)}>
                <Icon name="folder" />
                <span className="grow mono ellipsis">{p.path}</span>
                <span className="muted small">{p.hits}</span>
              </button>
              <button type="button" className="icon-btn small" aria-label="Убрать из списка" title="Убрать из списка" onClick={() => forget(p.path)}>
                <Icon name="close" />
              </button>
            </div>
          ))}
          {remote && (
            <>
              <div className="menu-head">Есть на этом сервере</div>
              {!sessionId ? (
                <div className="menu-note muted small">Соединения с сервером сейчас нет — проверять каталоги не на чем.</div>
              ) : !probe || probe.state === 'testing' ? (
                <div className="menu-note muted small">Смотрю, какие из типовых каталогов есть…</div>
              ) : probe.state === 'failed' ? (
                <div className="menu-note muted small">Проверка не удалась — попробуйте открыть список ещё раз.</div>
              ) : usual.length === 0 && probe.found.length === 0 ? (
                <div className="menu-note muted small">Из типовых каталогов ubuntu на этом сервере не нашлось ни одного, который открывается.</div>
              ) : (
                usual.map((f) => (
                  <button key={f} type="button" role="menuitem" className="menu-item" onClick={() => go(f)}>
                    <Icon name="folder_special" />
                    <span className="grow">
                      <span className="mono">{f}</span>
                      <span className="picker-note">{USUAL_FOLDERS.find(([x]) => x === f)?.[1]}</span>
                    </span>
                  </button>
                ))
              )}
            </>
          )}
        </Dropdown>
      )}
    </>
  );
}
