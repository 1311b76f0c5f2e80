// Paths of both kinds of panes: POSIX paths, and drive paths ("C:\Users") that use "\".

const DRIVE = /^[A-Za-z]:/;

/** "\" when the path starts with a drive letter and colon or holds a backslash, else "/". */
export function sepOf(path: string): '/' | '\\' {
  return DRIVE.test(path) || path.includes('\\') ? '\\' : '/';
}

export function isDrivePath(path: string): boolean {
  return DRIVE.test(path);
}

/** The folder joined with a name; no second separator when the folder ends with one. */
export function joinPath(folder: string, name: string): string {
  const sep = sepOf(folder);
  return folder.endsWith(sep) ? `${folder}${name}` : `${folder}${sep}${name}`;
}

/** The part before the last separator (a trailing one ignored); "/" or the drive root when
 *  there is none; a bare drive letter with its colon gets its backslash. */
export function parentPath(path: string): string {
  const sep = sepOf(path);
  const drive = isDrivePath(path);
  let p = path;
  while (p.length > 1 && p.endsWith(sep)) p = p.slice(0, -1);
  const at = p.lastIndexOf(sep);
  if (at < 0) return drive ? `${path.slice(0, 2)}\\` : '/';
  let parent = p.slice(0, at);
  if (parent === '') return drive ? `${path.slice(0, 2)}\\` : '/';
  if (/^[A-Za-z]:$/.test(parent)) parent += '\\';
  return parent;
}

/** Whether the folder has a parent to go up to. */
export function hasParent(path: string): boolean {
  return parentPath(path) !== path && !(path === '/' || /^[A-Za-z]:\\?$/.test(path));
}

export interface Crumb {
  label: string;
  path: string;
}

/** The first crumb is the drive (letter and colon) or "/"; then the non-empty parts. */
export function crumbsOf(path: string): Crumb[] {
  const sep = sepOf(path);
  if (isDrivePath(path)) {
    const drive = path.slice(0, 2);
    const out: Crumb[] = [{ label: drive, path: `${drive}\\` }];
    let at = `${drive}\\`;
    for (const part of path.slice(2).split(sep).filter(Boolean)) {
      at = joinPath(at, part);
      out.push({ label: part, path: at });
    }
    return out;
  }
  const out: Crumb[] = [{ label: sep, path: sep }];
  let at = sep as string;
  for (const part of path.split(sep).filter(Boolean)) {
    at = joinPath(at, part);
    out.push({ label: part, path: at });
  }
  return out;
}

/** The last component, trailing separators ignored; "" for a path without a name. */
export function baseName(path: string): string {
  const sep = sepOf(path);
  let p = path;
  while (p.endsWith(sep) || p.endsWith('/')) p = p.slice(0, -1);
  const at = Math.max(p.lastIndexOf(sep), p.lastIndexOf('/'));
  const name = p.slice(at + 1);
  return /^[A-Za-z]:$/.test(name) ? '' : name;
}
