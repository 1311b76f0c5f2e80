import type { LocalCoreInfo } from './bridge';

export interface CoreProvider {
  kind: 'local' | 'remote';
  /** The /rpc WebSocket address, without query. */
  url: string;
  token: string | null;
  label: string;
}

export interface PageSite {
  /** True inside the desktop window (the shell's script bridge is present). */
  desktop: boolean;
  local: LocalCoreInfo | undefined;
  protocol: string;
  host: string;
}

/** Which core this page talks to: the desktop's own core, the server that served the page, or
 *  none yet (desktop window without its start script). */
export function chooseProvider(site: PageSite): CoreProvider | null {
  if (site.desktop) {
    const local = site.local;
    if (!local || typeof local !== 'object') return null;
    const port = Number(local.port);
    if (!Number.isInteger(port) || port <= 0 || port > 65535) return null;
    return {
      kind: 'local',
      url: `ws://127.0.0.1:${port}/rpc`,
      token: typeof local.token === 'string' ? local.token : null,
      label: 'Этот компьютер',
    };
  }
  const scheme = site.protocol === 'https:' ? 'wss:' : 'ws:';
  return { kind: 'remote', url: `${scheme}//${site.host}/rpc`, token: null, label: site.host };
}

/** The socket address: the url, plus the token in the query when there is one. */
export function socketAddress(url: string, token: string | null): string {
  return token ? `${url}?token=${encodeURIComponent(token)}` : url;
}
