import { useCallback, useEffect, useRef, useState } from 'react';
import { detectCli, fetchBalance, listModels, readConfig, saveConfig } from './actions';
import type { AssistantBalance, AssistantModel, AssistantSave, AssistantView } from './methods';
import { isGateway, parseMode, parseProvider, type ModeId, type ProviderId } from './logic';

export type CliState = Record<'claude' | 'codex', { installed: boolean; authed: boolean }>;

/** The assistant's settings as the panel and the settings page share them: read from the core,
 *  changed at once in the view and saved in the background. */
export interface AssistantSettings {
  view: AssistantView | null;
  provider: ProviderId;
  mode: ModeId;
  model: string | null;
  /** What the model picker offers: the gateway's list once it answered, else the seeds. */
  models: AssistantModel[];
  /** The provider's built-in list. */
  seeds: AssistantModel[];
  /** The gateway's own list, null until (and unless) it answered. */
  listed: AssistantModel[] | null;
  balance: AssistantBalance | null;
  cli: CliState | null;
  detecting: boolean;
  keySet: boolean;
  /** Saves changed keys; the view is updated at once, failures are ignored. */
  change(patch: Partial<AssistantSave>): void;
  reload(): Promise<AssistantView | null>;
  readBalance(): void;
  detect(): void;
}

export function keySetOf(view: AssistantView | null, provider: ProviderId): boolean {
  if (!view) return false;
  return provider === 'proxy-api' ? view.hasProxyApiKey === true : view.hasApiKey === true;
}

function seedsOf(view: AssistantView | null, provider: ProviderId): AssistantModel[] {
  if (!view) return [];
  return (provider === 'proxy-api' ? view.proxyApiSeeds : view.seeds) ?? [];
}

// Every view of the settings on the page (the settings page, each terminal's panel) reads
// them again when another one changed them: a key saved on the page unblocks the open panels.
const readers = new Set<() => Promise<unknown>>();
function othersRead(self: () => Promise<unknown>): void {
  for (const r of readers) if (r !== self) void r();
}

export function useAssistantSettings(): AssistantSettings {
  const [view, setView] = useState<AssistantView | null>(null);
  const [listed, setListed] = useState<AssistantModel[] | null>(null);
  const [balance, setBalance] = useState<AssistantBalance | null>(null);
  const [cli, setCli] = useState<CliState | null>(null);
  const [detecting, setDetecting] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const provider = parseProvider(view?.provider);
  const mode = parseMode(view?.mode);
  const keySet = keySetOf(view, provider);
  const seeds = seedsOf(view, provider);
  const model = view?.model ? view.model : (seeds[0]?.id ?? null);

  const readSelf = useCallback(async () => {
    try {
      const v = await readConfig();
      if (live.current) setView(v);
      return v;
    } catch {
      return null;
    }
  }, []);
  useEffect(() => {
    readers.add(readSelf);
    return () => {
      readers.delete(readSelf);
    };
  }, [readSelf]);
  const reload = useCallback(async () => {
    const v = await readSelf();
    othersRead(readSelf);
    return v;
  }, [readSelf]);

  const readBalance = useCallback(() => {
    fetchBalance().then(
      (b) => live.current && setBalance(b),
      () => live.current && setBalance(null),
    );
  }, []);

  const detect = useCallback(() => {
    setDetecting(true);
    detectCli().then(
      (c) => {
        if (!live.current) return;
        setCli(c);
        setDetecting(false);
      },
      () => live.current && setDetecting(false),
    );
  }, []);

  useEffect(() => {
    void readSelf();
  }, [readSelf]);

  // Gateway providers with their key: the model list and the balance.
  useEffect(() => {
    setListed(null);
    setBalance(null);
    if (!view || !isGateway(provider) || !keySet) return;
    listModels().then(
      (m) => live.current && setListed(Array.isArray(m) ? m : null),
      () => undefined,
    );
    readBalance();
  }, [view !== null, provider, keySet, readBalance]);

  useEffect(() => {
    if (view && !isGateway(provider) && cli === null && !detecting) detect();
  }, [view !== null, provider]);

  const change = useCallback((patch: Partial<AssistantSave>) => {
    setView((v) => ({ ...(v ?? {}), ...patch }));
    // The answer carries the key flags and the provider only: merged over what is shown.
    saveConfig(patch).then(
      (v) => {
        if (live.current) setView((old) => ({ ...(old ?? {}), ...v }));
        othersRead(readSelf);
      },
      () => undefined,
    );
  }, [readSelf]);

  return { view, provider, mode, model, models: listed ?? seeds, seeds, listed, balance, cli, detecting, keySet, change, reload, readBalance, detect };
}
