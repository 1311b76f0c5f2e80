// The records of the files area as the core gives them.

export type EntryKind = 'dir' | 'file' | 'symlink';

export interface FileEntry {
  name: string;
  kind: EntryKind;
  size: number;
  /** Unix seconds. */
  modified?: number | null;
  /** Permission bits (0o7777 at most). */
  mode?: number | null;
  permissions?: string;
}

export interface Listing {
  path: string;
  entries: FileEntry[];
}

export interface Place {
  path: string;
  hits: number;
  at: string;
}

/** One end of a copy: a path on the core's machine, or inside an open SFTP session. */
export interface TransferEnd {
  sessionId?: string;
  path: string;
}

export interface ExistsAnswer {
  exists: boolean;
  isDir?: boolean;
  size?: number | null;
  modified?: number | null;
}

/** A pair of folders remembered with the names copied between them (no host: this machine). */
export interface TransferMove {
  fromHostId?: string;
  fromPath: string;
  toHostId?: string;
  toPath: string;
  names: string[];
}

export interface RememberedTransfer extends TransferMove {
  id: string;
  hits: number;
  at: string;
}
