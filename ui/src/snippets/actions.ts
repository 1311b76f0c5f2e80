import type { Call } from '../rpc/methods';
import type { Store } from '../store/store';
import type { SnippetInput } from './model';
import type { SnippetsState } from './store';
import type { Snippet } from './types';
import type { CatalogCommand, CatalogPack } from './catalog/types';

export interface SnippetActionDeps {
  store: Store<SnippetsState>;
  call: Call;
  loadSnippets: () => Promise<void>;
}

/** The snippet actions. A hotkey given to one snippet is taken from another by the core,
 *  so a change reads the whole list again. */
export function createSnippetActions({ store, call, loadSnippets }: SnippetActionDeps) {
  async function createSnippet(input: SnippetInput): Promise<Snippet> {
    const s = await call('snippets.create', input);
    await loadSnippets();
    return s;
  }

  async function updateSnippet(id: string, input: SnippetInput): Promise<Snippet> {
    const s = await call('snippets.update', { id, ...input });
    await loadSnippets();
    return s;
  }

  async function deleteSnippet(id: string): Promise<void> {
    await call('snippets.delete', { id });
    store.set((st) => ({ snippets: st.snippets.filter((s) => s.id !== id) }));
  }

  /** Catalogue commands become snippets one after another under the pack's title; the first
   *  failure stops the rest. */
  async function addFromCatalog(pack: Pick<CatalogPack, 'title'>, items: readonly CatalogCommand[]): Promise<void> {
    for (const item of items) {
      await createSnippet({ title: item.title, command: item.command, group: pack.title });
    }
  }

  return { createSnippet, updateSnippet, deleteSnippet, addFromCatalog };
}

export type SnippetActions = ReturnType<typeof createSnippetActions>;
