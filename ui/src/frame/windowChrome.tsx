import { useEffect, useRef, useState } from 'react';
import { desktopBridge, isMac } from '../rpc/bridge';
import { Icon } from '../base';

const INTERACTIVE = 'button, a, input, textarea, select, [role="tab"], [role="menu"], [role="menuitem"], [data-no-drag]';

/** Mouse handlers that turn a bar into the window's title bar: pressing the left button on an
 *  empty part moves the window, a double click toggles maximising. Only in the desktop window. */
export function useWindowDrag() {
  const bridge = desktopBridge();
  const mac = isMac();
  const press = useRef<{ x: number; y: number; second: boolean } | null>(null);
  if (!bridge) return {};
  const empty = (ev: React.MouseEvent) => !(ev.target as HTMLElement).closest(INTERACTIVE);
  return {
    onMouseDown: (ev: React.MouseEvent) => {
      if (ev.button !== 0 || !empty(ev)) return;
      if (ev.detail === 2) {
        if (mac) {
          press.current = { x: ev.clientX, y: ev.clientY, second: true };
        } else {
          bridge.toggleMaximize();
        }
        return;
      }
      press.current = null;
      bridge.startDragging();
    },
    onMouseUp: (ev: React.MouseEvent) => {
      const p = press.current;
      press.current = null;
      if (!mac || !p?.second || ev.button !== 0) return;
      if (Math.abs(ev.clientX - p.x) <= 5 && Math.abs(ev.clientY - p.y) <= 5) bridge.toggleMaximize();
    },
  };
}

/** Minimise, maximise / restore and close, following the maximised state on every resize. */
export function WindowButtons() {
  const bridge = desktopBridge();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!bridge) return;
    let alive = true;
    const check = () => {
      bridge.isMaximized().then((m) => alive && setMaximized(m), () => {});
    };
    check();
    window.addEventListener('resize', check);
    return () => {
      alive = false;
      window.removeEventListener('resize', check);
    };
  }, [bridge]);
  if (!bridge) return null;
  return (
    <div className="winbtns">
      <button type="button" className="winbtn" title="Свернуть" aria-label="Свернуть" onClick={() => bridge.minimize()}>
        <Icon name="remove" />
      </button>
      <button
        type="button"
        className="winbtn"
        title={maximized ? 'Свернуть в окно' : 'Развернуть'}
        aria-label={maximized ? 'Свернуть в окно' : 'Развернуть'}
        onClick={() => bridge.toggleMaximize()}
      >
        <Icon name={maximized ? 'filter_none' : 'crop_square'} />
      </button>
      <button type="button" className="winbtn close" title="Закрыть" aria-label="Закрыть" onClick={() => bridge.close()}>
        <Icon name="close" />
      </button>
    </div>
  );
}
