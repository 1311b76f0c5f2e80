// The port forwards' methods.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { ForwardInput, ForwardRule } from './model';

declare module '../rpc/methods' {
  export interface Methods {
    'forwards.list': { params: None; result: ForwardRule[] };
    'forwards.save': { params: ForwardInput; result: ForwardRule };
    'forwards.start': { params: Id; result: ForwardRule };
    'forwards.stop': { params: Id; result: ForwardRule };
    'forwards.delete': { params: Id; result: Done };
  }
}
