import type { Call } from '../rpc/methods';
import type { App } from '../store/app';
import { createStore } from '../store/store';
import { createSnippetActions } from './actions';
import type { Snippet } from './types';

/** The signed-in user's snippets (the same in every profile). */
export interface SnippetsState {
  snippets: Snippet[];
  snippetsLoaded: boolean;
}

export function initialSnippets(): SnippetsState {
  return { snippets: [], snippetsLoaded: false };
}

/** The snippets area joined to the app: its store, its load after a sign-in and the actions. */
export function createSnippetsArea(app: Pick<App, 'addArea'>, call: Call) {
  const store = createStore(initialSnippets());

  async function load(): Promise<void> {
    try {
      const list = await call('snippets.list');
      store.set({ snippets: list ?? [], snippetsLoaded: true });
    } catch {
      /* ignored: the snippets view offers its own reload */
    }
  }

  const area = {
    store,
    load,
    reset: () => store.set(initialSnippets()),
    ...createSnippetActions({ store, call, loadSnippets: load }),
  };
  app.addArea(area);
  return area;
}

export type SnippetsArea = ReturnType<typeof createSnippetsArea>;
