// The shells' methods and their command history.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { HistoryEntry, RemoteHistoryEntry } from './history';

declare module '../rpc/methods' {
  export interface Methods {
    'shell.open': {
      params: { hostId?: string; cols: number; rows: number; traceId?: string; username?: string; password?: string };
      result: { sessionId: string };
    };
    /** `data` is the base64 text of the bytes to type. */
    'shell.input': { params: Session & { data: string }; result: Done };
    'shell.resize': { params: Session & { cols: number; rows: number }; result: Done };
    /** The widget has parsed `bytes` more bytes of the shell's output. */
    'shell.ack': { params: Session & { bytes: number }; result: Done };
    'history.list': { params: { hostId?: string; query?: string; limit?: number }; result: HistoryEntry[] };
    'history.record': { params: Session & { command: string }; result: Done };
    'history.remote': { params: Session & { limit?: number }; result: RemoteHistoryEntry[] };
  }
}
