// The settings pages' own methods.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.

declare module '../rpc/methods' {
  export interface Methods {
    'logs.read': { params: None; result: { text: string; path: string } };
    'logs.clear': { params: None; result: Done };
  }
}

// An export makes this file a module, so the block above adds to rpc/methods.ts instead of
// declaring a module of its own.
export {};
