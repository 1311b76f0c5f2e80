import { useCallback, useEffect, useState } from 'react';
import { importShopProxies, readShopBalance, saveShopKey, shopConfig } from './actions';
import { Field, SecretInput, useAction, busyControl } from '../base';
import type { ShopProxy } from './methods';
import { shopBalance } from './model';

/** The proxy shop's part of the proxy inventory: the stored token, the balance and the import
 *  of the account's active proxies. The network view hosts it above its proxy list and reloads
 *  that list through `onImported`. */
export function ShopBox({ onImported }: { onImported?: (proxies: ShopProxy[]) => void }) {
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [balance, setBalance] = useState<string | null>(null);
  const [token, setToken] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const action = useAction();

  const load = useCallback(async () => {
    try {
      const c = await shopConfig();
      setHasKey(c.hasApiKey);
      if (c.hasApiKey) {
        readShopBalance().then((b) => setBalance(shopBalance(b)), () => setBalance(null));
      } else {
        setBalance(null);
      }
    } catch (err) {
      action.fail(err);
    }
  }, [action.fail]);

  useEffect(() => {
    void load();
  }, [load]);

  const save = () => {
    const t = token.trim();
    if (!t) return;
    void action.run(async () => {
      const r = await saveShopKey(t);
      setToken('');
      setHasKey(r.hasApiKey);
      await load();
    });
  };

  const importNow = () =>
    void action.run(async () => {
      setNote(null);
      const list = await importShopProxies();
      setNote(`Импортировано прокси: ${list.length}.`);
      onImported?.(list);
    });

  return (
    <div className="block stack shop-box" aria-label="ProxyLine">
      {balance && <div>{balance}</div>}
      <Field label="Токен ProxyLine" hint="Токен выдают в личном кабинете ProxyLine, в разделе API.">
        <SecretInput
          label="Токен ProxyLine"
          value={token}
          onChange={setToken}
          placeholder={hasKey ? 'токен уже задан — впишите новый, чтобы заменить' : ''}
          onEnter={save}
        />
      </Field>
      <div className="row">
        <button type="button" className="btn" {...busyControl(action.busy, token.trim() === '')} onClick={save}>Сохранить токен</button>
        {hasKey && <button type="button" className="btn primary" {...busyControl(action.busy)} onClick={importNow}>Импортировать из ProxyLine</button>}
      </div>
      {note && <div className="muted" role="status">{note}</div>}
      {action.error && <div className="alert small" role="alert">{action.error}</div>}
    </div>
  );
}
