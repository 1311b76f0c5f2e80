import type { ChangedKey } from '../lib/errors';

/** What to do about a server whose key changed, with the key kept and the key shown now. */
export function ChangedKeyNote({ k }: { k: ChangedKey }) {
  return (
    <>
      <span className="line-block">{k.advice}</span>
      {k.kept && <span className="line-block mono small">Запомненный ключ: {k.kept}</span>}
      {k.shown && <span className="line-block mono small">Ключ сервера сейчас: {k.shown}</span>}
    </>
  );
}
