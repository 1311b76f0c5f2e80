import { useState } from 'react';
import { Dialog, Field, Select, useAction } from '../base';
import type { Snippet } from './types';
import { snippetsArea, useSnippets } from './area';
import { canSaveSnippet, formOfSnippet, hotkeyHolder, snippetInput, type SnippetForm } from './model';
import { placeholderNames } from '../lib/placeholders';
import '../styles/sections.css';
import './snippets.css';

const DIGITS = [1, 2, 3, 4, 5, 6, 7, 8, 9] as const;

/** Creates or edits a snippet; also opened from a terminal with the selected text as command. */
export function SnippetFormDialog({ snippet, seed, onClose, onSaved }: {
  snippet?: Snippet | null;
  /** Starting values for a new snippet. */
  seed?: Partial<SnippetForm>;
  onClose: () => void;
  onSaved?: (s: Snippet) => void;
}) {
  const snippets = useSnippets((s) => s.snippets);
  const [form, setForm] = useState<SnippetForm>(() => formOfSnippet(snippet, snippet ? {} : seed));
  const action = useAction();
  const set = (patch: Partial<SnippetForm>) => setForm((f) => ({ ...f, ...patch }));
  const names = placeholderNames(form.command);
  const taken = hotkeyHolder(snippets, form.hotkey, snippet?.id ?? null);
  const ok = canSaveSnippet(form, action.busy);

  const save = async () => {
    if (!ok) return;
    const input = snippetInput(form);
    await action.run(async () => {
      const saved = snippet ? await snippetsArea.updateSnippet(snippet.id, input) : await snippetsArea.createSnippet(input);
      onSaved?.(saved);
    }, onClose);
  };

  return (
    <Dialog
      title={snippet ? `Сниппет ${snippet.title}` : 'Новый сниппет'}
      onClose={onClose}
      width={560}
      error={action.error}
      footer={
        <>
          <span className="muted small foot-note">Текст команды хранится зашифрованным.</span>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary" disabled={!ok} onClick={() => void save()}>
            {snippet ? 'Сохранить' : 'Добавить'}
          </button>
        </>
      }
    >
      <Field label="Название">
        <input className="input" value={form.title} autoFocus onChange={(e) => set({ title: e.target.value })} placeholder="Логи nginx" />
      </Field>
      <Field
        label="Команда"
        hint={
          names.length > 0
            ? `Перед вставкой Orvanel спросит: ${names.map((n) => `{{${n}}}`).join(', ')}`
            : 'Подстановки пишутся так: {{порт}} — значение спросят при вставке.'
        }
      >
        <textarea
          className="input mono snippet-command"
          rows={5}
          value={form.command}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          onChange={(e) => set({ command: e.target.value })}
          placeholder="sudo journalctl -u {{служба}} -n 200 -f"
        />
      </Field>
      <div className="hf-row">
        <Field label="Группа" className="grow">
          <input className="input" value={form.group} onChange={(e) => set({ group: e.target.value })} placeholder="без группы" />
        </Field>
        <Field label="Alt + цифра" hint={taken ? 'Номер занят одним сниппетом: прежний владелец его потеряет.' : undefined}>
          <Select
            className="hotkey-select"
            label="Alt + цифра"
            value={form.hotkey === null || form.hotkey === undefined ? '' : String(form.hotkey)}
            options={[{ value: '', label: 'нет' }, ...DIGITS.map((d) => ({ value: String(d), label: String(d) }))]}
            onChange={(v) => set({ hotkey: v === '' ? null : Number(v) })}
          />
        </Field>
      </div>
    </Dialog>
  );
}
