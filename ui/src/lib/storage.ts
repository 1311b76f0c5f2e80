// Local storage may be missing or refuse writes (private windows, quotas); the page then simply
// forgets its preferences instead of failing.
export function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* preference not kept */
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    /* nothing to remove */
  }
}

export const KEYS = {
  token: (rpcUrl: string) => `quorl.token.${rpcUrl}`,
  hostsView: 'quorl.hosts.view',
  theme: 'quorl.theme',
  termSize: 'quorl.term.size',
  sideTab: 'quorl.side.tab',
} as const;
