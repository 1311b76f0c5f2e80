import { app } from '../store';
import { rpc } from '../rpc';
import { useSelector } from '../store/store';
import { createSnippetsArea, type SnippetsState } from './store';

/** The page's snippets area over its one app and channel. */
export const snippetsArea = createSnippetsArea(app, rpc.call.bind(rpc));

/** Reads a slice of the snippets area and re-renders when it changes. */
export function useSnippets<S>(selector: (s: SnippetsState) => S, isEqual?: (a: S, b: S) => boolean): S {
  return useSelector(snippetsArea.store, selector, isEqual);
}
