// The snippets' methods.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { Snippet } from './types';
import type { SnippetInput } from './model';

declare module '../rpc/methods' {
  export interface Methods {
    'snippets.list': { params: None; result: Snippet[] };
    'snippets.create': { params: SnippetInput; result: Snippet };
    'snippets.update': { params: Id & SnippetInput; result: Snippet };
    'snippets.delete': { params: Id; result: Done };
  }
}
