import { useMemo } from 'react';
import { SearchPicker, type PickEntry } from '../base';
import type { AssistantSettings } from './settings';

/** The model: the shared searchable picker over names and ids; a known id is chosen. */
export function ModelPicker({ s, className }: { s: AssistantSettings; className?: string }) {
  const current = s.models.find((m) => m.id === s.model);
  const entries = useMemo<PickEntry<string>[]>(() => s.models.map((m) => ({ key: m.id, value: m.id, title: m.name, note: m.name === m.id ? undefined : m.id })), [s.models]);
  return (
    <SearchPicker
      label="Модель"
      placeholder="название или идентификатор"
      className={`small ai-model${className ? ` ${className}` : ''}`}
      entries={entries}
      currentKey={s.model ?? undefined}
      current={<span className="ellipsis" title={current?.id ?? s.model ?? undefined}>{current?.name ?? s.model ?? 'модель не выбрана'}</span>}
      onPick={(e) => s.change({ model: e.value })}
    />
  );
}
