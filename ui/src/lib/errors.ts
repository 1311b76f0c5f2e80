import { RpcError } from '../rpc/errors';

/** The text to show for any failure: the core's message unchanged, or the error's own text. */
export function errorText(err: unknown): string {
  if (err instanceof RpcError) return err.message;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err && typeof (err as { message: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** A refusal because the server's key is not the one kept at the first connection: trying
 *  again cannot help, so the person is told what to do, with the key the server showed now. */
export interface ChangedKey {
  /** The fingerprint the server showed this time, when the message names it. */
  shown: string | null;
  /** The fingerprint kept since the first connection, when the message names it. */
  kept: string | null;
  advice: string;
}

export const CHANGED_KEY_ADVICE =
  'Сервер показал не тот ключ, что при первом подключении, — повтор не поможет. Если сервер переустановили или сменили ему ключ, удалите хост и заведите его заново: новый ключ запомнится при первом подключении. Если нет — не подключайтесь: соединение может перехватывать кто-то посередине.';

export function changedKey(message: string | null | undefined): ChangedKey | null {
  if (!message) return null;
  const m = /ключ сервера изменился(?: \(([^)]*)\))?(?:, а запомнен (\S+))?/.exec(message);
  if (!m) return null;
  return { shown: m[1] ?? null, kept: m[2] ?? null, advice: CHANGED_KEY_ADVICE };
}
