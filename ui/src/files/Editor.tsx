import { useEffect, useRef, useState } from 'react';
import { EditorState, Compartment } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { HighlightStyle, indentUnit, indentRange, syntaxHighlighting, bracketMatching } from '@codemirror/language';
import { tags as t } from '@lezer/highlight';
import { Dialog, Icon } from '../base';
import { errorText } from '../lib/errors';
import { loadLanguage } from './languages';

// The text editor of a pane: CodeMirror with the grammar of the file's extension, two-space
// indentation and colours from the theme's variables (so day and night follow the theme).

const highlight = HighlightStyle.define([
  { tag: t.comment, color: 'var(--ink3)', fontStyle: 'italic' },
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword], color: 'var(--tmagenta)' },
  { tag: [t.string, t.special(t.string), t.regexp], color: 'var(--tgreen)' },
  { tag: [t.number, t.bool, t.null], color: 'var(--tamber)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--tblue)' },
  { tag: [t.definition(t.variableName), t.definition(t.propertyName)], color: 'var(--ink)' },
  { tag: [t.typeName, t.className, t.propertyName, t.attributeName, t.tagName], color: 'var(--tcyan)' },
  { tag: [t.operator, t.punctuation, t.bracket, t.separator], color: 'var(--ink2)' },
  { tag: [t.link, t.url], color: 'var(--tlink)', textDecoration: 'underline' },
  { tag: t.invalid, color: 'var(--tred)' },
]);

const look = EditorView.theme({
  '&': { height: '100%', fontSize: '12.5px', color: 'var(--ink)', backgroundColor: 'var(--surface)' },
  '.cm-scroller': { fontFamily: 'var(--mono)' },
  '.cm-gutters': { backgroundColor: 'var(--surface2)', color: 'var(--ink3)', borderRight: '1px solid var(--line)' },
  '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--brand-soft) 40%, transparent)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-cursor': { borderLeftColor: 'var(--ink)' },
  '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': { backgroundColor: 'var(--brand-soft)' },
});

/** Re-indents the whole text by the language's rules. */
function reindent(view: EditorView): void {
  const changes = indentRange(view.state, 0, view.state.doc.length);
  if (!changes.empty) view.dispatch({ changes });
}

export function EditorDialog({ name, read, write, onClose }: {
  name: string;
  read: () => Promise<string>;
  /** Saves the text; a failure keeps the editor open with the text. */
  write: (text: string) => Promise<void>;
  onClose: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const [original, setOriginal] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    read().then((text) => live && setOriginal(text), (e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [read]);

  useEffect(() => {
    if (original === null || !host.current) return;
    const language = new Compartment();
    const v = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: original,
        extensions: [
          lineNumbers(), history(), drawSelection(), highlightActiveLine(), bracketMatching(),
          indentUnit.of('  '), EditorState.tabSize.of(2),
          keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
          syntaxHighlighting(highlight), look, language.of([]),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) setDirty(u.state.doc.toString() !== original);
          }),
        ],
      }),
    });
    view.current = v;
    v.focus();
    let live = true;
    void loadLanguage(name).then((ext) => {
      if (live && ext) v.dispatch({ effects: language.reconfigure(ext) });
    });
    return () => {
      live = false;
      v.destroy();
      view.current = null;
    };
  }, [original, name]);

  const save = async () => {
    const v = view.current;
    if (!v || !dirty) return;
    setSaving(true);
    setError(null);
    try {
      await write(v.state.doc.toString());
      onClose();
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  return (
    <Dialog
      title={name}
      onClose={onClose}
      width={1000}
      error={error}
      footer={
        <>
          {dirty && <span className="muted small editor-dirty">Есть несохранённые изменения</span>}
          <span className="grow" />
          <button type="button" className="btn" disabled={original === null} title="Выровнять отступы по правилам языка файла" onClick={() => view.current && reindent(view.current)}>
            <Icon name="format_align_left" />
            Отформатировать
          </button>
          <button type="button" className="btn" onClick={onClose}>Закрыть</button>
          <button type="button" className="btn primary" disabled={original === null || saving || !dirty} title={dirty ? undefined : 'Изменений нет'} onClick={() => void save()}>Сохранить</button>
        </>
      }
    >
      <div className="editor-area" onKeyDown={(e) => {
        // Escape stays the dialog's; Ctrl+S saves.
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          void save();
        }
      }}>
        {original === null && !error && <div className="muted">Читаем…</div>}
        <div ref={host} className="editor-host" />
      </div>
    </Dialog>
  );
}
