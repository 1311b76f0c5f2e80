import { desktopBridge } from '../rpc/bridge';

/** The one native command that opens an address in the system's browser. */
export const OPEN_URL_COMMAND = 'open_url';

/** Only web addresses leave the page; anything else a program prints is not followed. */
export function outsideAddress(uri: string): string | null {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

/** Opens a link from the terminal outside the app: in the desktop window through the bridge
 *  (the system browser; the window itself never leaves the app), in a browser as a new tab that
 *  gets no handle back on this page. */
export function openOutside(uri: string, win: Window = window): boolean {
  const href = outsideAddress(uri);
  if (!href) return false;
  const bridge = desktopBridge(win);
  if (bridge) {
    bridge.invoke(OPEN_URL_COMMAND, { url: href }).catch(() => {});
    return true;
  }
  win.open(href, '_blank', 'noopener,noreferrer');
  return true;
}
