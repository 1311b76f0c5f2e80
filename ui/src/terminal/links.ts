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

/** Opens a link from the terminal outside the app, as a new window that gets no handle on this
 *  page. In a browser that is a new tab; the desktop window never opens one of its own but hands
 *  the address to the system's browser, so the app's window never leaves the app. */
export function openOutside(uri: string, win: Pick<Window, 'open'> = window): boolean {
  const href = outsideAddress(uri);
  if (!href) return false;
  win.open(href, '_blank', 'noopener,noreferrer');
  return true;
}
