import { formatSize, plural } from '../lib/format';
import type { FileEntry } from './types';

// The pure rules of a file pane: order, selection, permissions, and the texts it shows.

const collator = new Intl.Collator('ru');

// ---- order -----------------------------------------------------------------------------------

export type SortColumn = 'name' | 'size' | 'modified';
export interface SortOrder {
  column: SortColumn;
  asc: boolean;
}

export const BY_NAME: SortOrder = { column: 'name', asc: true };

const isDir = (e: FileEntry) => e.kind === 'dir';

/** Folders always first; then by the column, ascending or descending. */
export function sortEntries(entries: readonly FileEntry[], order: SortOrder = BY_NAME): FileEntry[] {
  const dir = order.asc ? 1 : -1;
  const by = (a: FileEntry, b: FileEntry): number => {
    if (order.column === 'size') return (a.size - b.size) || collator.compare(a.name, b.name);
    if (order.column === 'modified') return ((a.modified ?? 0) - (b.modified ?? 0)) || collator.compare(a.name, b.name);
    return collator.compare(a.name, b.name);
  };
  return [...entries].sort((a, b) => {
    if (isDir(a) !== isDir(b)) return isDir(a) ? -1 : 1;
    return dir * by(a, b);
  });
}

/** A click on a column: the current one turns around, another starts ascending. */
export function clickColumn(order: SortOrder, column: SortColumn): SortOrder {
  return order.column === column ? { column, asc: !order.asc } : { column, asc: true };
}

// ---- selection -------------------------------------------------------------------------------

export interface FileSelection {
  names: ReadonlySet<string>;
  /** The last entry clicked, where a Shift range starts. */
  anchor: string | null;
}

export const NOTHING: FileSelection = { names: new Set(), anchor: null };

export type SelectAction =
  | { kind: 'click'; name: string; toggle: boolean; range: boolean; order: readonly string[] }
  | { kind: 'all'; order: readonly string[] }
  | { kind: 'clear' }
  /** A press that starts a drag: the entry alone, unless it is already selected. */
  | { kind: 'press'; name: string };

export function selectReducer(sel: FileSelection, a: SelectAction): FileSelection {
  switch (a.kind) {
    case 'clear':
      return NOTHING;
    case 'all':
      return { names: new Set(a.order), anchor: a.order[0] ?? null };
    case 'press':
      return sel.names.has(a.name) ? sel : { names: new Set([a.name]), anchor: a.name };
    case 'click': {
      if (a.range && sel.anchor !== null && a.order.includes(sel.anchor)) {
        const i = a.order.indexOf(sel.anchor);
        const j = a.order.indexOf(a.name);
        const range = a.order.slice(Math.min(i, j), Math.max(i, j) + 1);
        const names = new Set(a.toggle ? [...sel.names, ...range] : range);
        return { names, anchor: sel.anchor };
      }
      if (a.toggle) {
        const names = new Set(sel.names);
        if (names.has(a.name)) names.delete(a.name);
        else names.add(a.name);
        return { names, anchor: a.name };
      }
      return { names: new Set([a.name]), anchor: a.name };
    }
  }
}

// ---- permissions -----------------------------------------------------------------------------

/** What the octal field keeps of typed text: the digits 0 to 7, at most four. */
export function octalDigits(text: string): string {
  return text.replace(/[^0-7]/g, '').slice(0, 4);
}

export function parseOctal(text: string): number | null {
  const t = octalDigits(text);
  return t ? parseInt(t, 8) : null;
}

export function octalText(mode: number): string {
  return (mode & 0o7777).toString(8).padStart(3, '0');
}

/** Nine letters, owner first: r, w, x or "-" per bit. */
export function rwxText(mode: number): string {
  let out = '';
  for (let shift = 6; shift >= 0; shift -= 3) {
    const bits = (mode >> shift) & 7;
    out += `${bits & 4 ? 'r' : '-'}${bits & 2 ? 'w' : '-'}${bits & 1 ? 'x' : '-'}`;
  }
  return out;
}

/** The bit of a box in the grid: who (0 owner, 1 group, 2 others) and what (r, w, x). */
export function permBit(who: 0 | 1 | 2, what: 'r' | 'w' | 'x'): number {
  const v = what === 'r' ? 4 : what === 'w' ? 2 : 1;
  return v << ((2 - who) * 3);
}

export function toggleBit(mode: number, bit: number): number {
  return mode ^ bit;
}

/** The first entry's mode, else 0755 for a folder and 0644 for a file. */
export function initialMode(e: Pick<FileEntry, 'kind' | 'mode'>): number {
  if (typeof e.mode === 'number') return e.mode & 0o7777;
  return e.kind === 'dir' ? 0o755 : 0o644;
}

// ---- what a file is --------------------------------------------------------------------------

const IMAGE_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico']);

export function extOf(name: string): string {
  const at = name.lastIndexOf('.');
  return at > 0 ? name.slice(at + 1).toLowerCase() : '';
}

export const isImage = (name: string) => IMAGE_EXTS.has(extOf(name));

/** The largest files the core reads for the text editor and for the image viewer. */
export const EDITOR_LIMIT = 4 * 1024 * 1024;
export const VIEWER_LIMIT = 20 * 1024 * 1024;

/** Why a file cannot be opened in the editor (or, for a picture, the viewer): the same size
 *  limits the core enforces when it reads, so a file it would refuse is not offered. A link's
 *  listed size is the link's own, so links are left for the core to judge. */
export function openReason(e: Pick<FileEntry, 'kind' | 'name' | 'size'>): string | null {
  if (e.kind !== 'file') return null;
  if (isImage(e.name)) return e.size > VIEWER_LIMIT ? 'Файл больше 20 МБ — просмотр столько не откроет' : null;
  return e.size > EDITOR_LIMIT ? 'Файл больше 4 МБ — редактор столько не откроет' : null;
}

export function entryIcon(e: Pick<FileEntry, 'kind' | 'name'>): string {
  if (e.kind === 'dir') return 'folder';
  if (e.kind === 'symlink') return 'link';
  return isImage(e.name) ? 'image' : 'draft';
}

// ---- texts -----------------------------------------------------------------------------------

export const objectsText = (n: number) => `${n} ${plural(n, 'объект', 'объекта', 'объектов')}`;

const timeFormat = new Intl.DateTimeFormat('ru-RU', { day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit' });

/** Day, month, two-digit year, hours and minutes; "—" when absent. */
export function entryTime(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '—';
  return timeFormat.format(new Date(seconds * 1000));
}

export function entrySize(e: Pick<FileEntry, 'kind' | 'size'>): string {
  return e.kind === 'dir' ? '—' : formatSize(e.size);
}

/** The question before deleting entries. */
export function deleteQuestion(entries: readonly Pick<FileEntry, 'name' | 'kind'>[]): { title: string; text: string } {
  if (entries.length === 1) {
    const e = entries[0]!;
    return {
      title: `Удалить ${e.name}?`,
      text: e.kind === 'dir' ? 'Папка будет удалена вместе со всем содержимым.' : 'Файл будет удалён без возможности вернуть.',
    };
  }
  const dirs = entries.some((e) => e.kind === 'dir');
  return {
    title: `Удалить ${entries.length}?`,
    text: `${entries.map((e) => e.name).join(', ')} — вернуть будет нельзя.${dirs ? ' Папки удалятся со всем содержимым.' : ''}`,
  };
}

/** The title of the permissions dialog. */
export function permsTitle(entries: readonly Pick<FileEntry, 'name'>[]): string {
  return entries.length === 1 ? `Права: ${entries[0]!.name}` : `Права: ${objectsText(entries.length)}`;
}
