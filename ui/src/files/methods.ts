// The file panes' methods: remote and local folders, remembered places and transfers.
// They join the page's one method table in rpc/methods.ts, which says the shape to keep.
import type { ExistsAnswer, Listing, Place, RememberedTransfer, TransferEnd, TransferMove } from './types';

declare module '../rpc/methods' {
  export interface Methods {
    'home.defaults': { params: None; result: { servers?: string | null; local?: string | null } };
    /** A null path forgets the folder. */
    'home.set': { params: { hostId?: string; path?: string | null; global?: boolean }; result: Done };
    'sftp.open': { params: { hostId: string; username?: string; password?: string }; result: { sessionId: string; home: string } };
    'sftp.close': { params: Session; result: Done };
    'sftp.list': { params: Session & { path: string }; result: Listing };
    'sftp.readFile': { params: Session & { path: string }; result: { text: string } };
    'sftp.readImage': { params: Session & { path: string }; result: { dataUrl: string } };
    'sftp.writeFile': { params: Session & { path: string; text: string }; result: Done };
    'sftp.mkdir': { params: Session & { path: string }; result: Done };
    'sftp.touch': { params: Session & { path: string }; result: Done };
    'sftp.rename': { params: Session & { from: string; to: string }; result: Done };
    'sftp.remove': { params: Session & { path: string; recursive: boolean }; result: Done };
    'sftp.chmod': { params: Session & { path: string; mode: number }; result: Done };
    'sftp.probe': { params: Session & { paths: string[] }; result: { paths: string[] } };
    'local.home': { params: None; result: { path: string } };
    'local.roots': { params: None; result: { roots: string[] } };
    'local.list': { params: { path: string }; result: Listing };
    'local.readFile': { params: { path: string }; result: { text: string } };
    'local.readImage': { params: { path: string }; result: { dataUrl: string } };
    'local.writeFile': { params: { path: string; text: string }; result: Done };
    'local.mkdir': { params: { path: string }; result: Done };
    'local.touch': { params: { path: string }; result: Done };
    'local.rename': { params: { from: string; to: string }; result: Done };
    'local.remove': { params: { path: string; recursive: boolean }; result: Done };
    'places.list': { params: { hostId?: string; limit?: number }; result: Place[] };
    'places.visit': { params: { hostId?: string; path: string }; result: Done };
    'places.forget': { params: { hostId?: string; path: string }; result: Done };
    'home.get': { params: { hostId?: string }; result: { path?: string | null; own?: string | null; any?: string | null } };
    'home.visit': { params: { hostId?: string; path: string }; result: Done };
    'transfers.list': { params: { limit?: number }; result: RememberedTransfer[] };
    'transfers.note': { params: TransferMove; result: RememberedTransfer };
    'transfers.forget': { params: Id; result: Done };
    'transfer.exists': { params: TransferEnd; result: ExistsAnswer };
    'transfer.start': { params: { from: TransferEnd; to: TransferEnd }; result: { transferId: string } };
    'transfer.cancel': { params: { transferId: string }; result: Done };
  }
}
