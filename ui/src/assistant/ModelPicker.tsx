import { useState } from 'react';
import type { AssistantSettings } from './settings';

/** The model: typed text searches names and ids; a known id is chosen. */
export function ModelPicker({ s }: { s: AssistantSettings }) {
  const [typed, setTyped] = useState<string | null>(null);
  const current = s.models.find((m) => m.id === s.model);
  const listId = 'ai-models';
  return (
    <>
      <input
        className="input small ai-model"
        aria-label="Модель"
        list={listId}
        value={typed ?? current?.name ?? s.model ?? ''}
        onFocus={() => setTyped('')}
        onChange={(e) => {
          const v = e.target.value;
          const hit = s.models.find((m) => m.id === v || m.name === v);
          if (hit) {
            setTyped(null);
            s.change({ model: hit.id });
          } else {
            setTyped(v);
          }
        }}
        onBlur={() => setTyped(null)}
      />
      <datalist id={listId}>
        {s.models.map((m) => <option key={m.id} value={m.id}>{m.name}</option>)}
      </datalist>
    </>
  );
}
