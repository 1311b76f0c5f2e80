import { useMemo } from 'react';
import { SearchPicker, type PickEntry } from '../base';
import { modelShown } from './logic';
import type { AssistantSettings } from './settings';

/** The model: the shared searchable picker over names and ids; a known id is chosen. With
 *  `whole` (the settings page) the button shows the whole name and id on lines of their own;
 *  otherwise (the terminal's panel) it shortens the name in place and gives it whole as its
 *  tooltip. */
export function ModelPicker({ s, whole = false, className }: { s: AssistantSettings; whole?: boolean; className?: string }) {
  const current = modelShown(s.model, s.models, s.seeds);
  const entries = useMemo<PickEntry<string>[]>(() => s.models.map((m) => ({ key: m.id, value: m.id, title: m.name, note: m.name === m.id ? undefined : m.id })), [s.models]);
  const face = !current ? (
    <span className="ellipsis">модель не выбрана</span>
  ) : whole ? (
    <span className="ai-model-whole">
      <span>{current.name}</span>
      {current.name !== current.id && <span className="mono muted small">{current.id}</span>}
    </span>
  ) : (
    <span className="ellipsis" title={current.name === current.id ? current.id : `${current.name} — ${current.id}`}>{current.name}</span>
  );
  return (
    <SearchPicker
      label="Модель"
      placeholder="название или идентификатор"
      className={`${whole ? '' : 'small '}ai-model${className ? ` ${className}` : ''}`}
      entries={entries}
      currentKey={s.model ?? undefined}
      current={face}
      onPick={(e) => s.change({ model: e.value })}
    />
  );
}
