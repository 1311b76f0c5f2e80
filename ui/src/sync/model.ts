import type { ConnectParams, PeersFound, ServerProfileParams } from './types';

export type AccountMode = 'login' | 'register';

/** What the account fields hold as typed. */
export interface AccountForm {
  mode: AccountMode;
  url: string;
  username: string;
  password: string;
  /** The registration word, for registering. */
  word: string;
  /** The authenticator's code, for signing in. */
  code: string;
  /** The address is the official server's, put there by its switch and locked. */
  official: boolean;
}

export const EMPTY_ACCOUNT: AccountForm = { mode: 'login', url: '', username: '', password: '', word: '', code: '', official: false };

export const SERVER_TITLE = 'Свой backend';

/** The official server's address as the build supplies it, when it carries its registration
 *  word as the `secret` query parameter (24 lowercase hexadecimal characters); else none. */
export function officialServer(raw: string | undefined): string {
  if (!raw) return '';
  try {
    const u = new URL(raw);
    return /^[0-9a-f]{24}$/.test(u.searchParams.get('secret') ?? '') ? raw : '';
  } catch {
    return '';
  }
}

/** The maker's sync server, supplied with the front end at build time
 *  (VITE_OFFICIAL_SYNC_SERVER); empty in a build that names none, whose switch is then off. */
export const OFFICIAL_SERVER: string = officialServer(import.meta.env.VITE_OFFICIAL_SYNC_SERVER as string | undefined);

export { isEnrolment } from '../rpc/records';

/** Address and name are there and a password is typed. */
export function accountReady(f: AccountForm): boolean {
  return f.url.trim() !== '' && f.username.trim() !== '' && f.password !== '';
}

/** `server.connect`'s parameters: address and name trimmed, the password as typed, the word only
 *  when registering, the code only when one is typed (or given by the enrolment screen). */
export function connectParams(f: AccountForm, code?: string): ConnectParams {
  const out: ConnectParams = { url: f.url.trim(), username: f.username.trim(), password: f.password };
  if (f.mode === 'register' && f.word.trim() !== '') out.secret = f.word.trim();
  // The code field belongs to sign-in: a code left there before switching to registration
  // would turn the registration into a sign-in.
  const c = (code ?? (f.mode === 'login' ? f.code : '')).trim();
  if (c !== '') out.code = c;
  return out;
}

/** `profiles.serverConnect`'s parameters: the same, with the title (or its fallback) and the
 *  pass phrase as typed. */
export function profileParams(title: string, passphrase: string, f: AccountForm, code?: string): ServerProfileParams {
  return { title: title.trim() || SERVER_TITLE, ...connectParams(f, code), passphrase };
}

/** The enrolment can be confirmed once at least six characters are typed. */
export function codeReady(code: string): boolean {
  return code.trim().length >= 6;
}

export function peersText(p: PeersFound): string {
  const n = p.added + p.updated;
  return n === 0 ? 'В сети никого нет' : `Устройств в сети: ${n}, новых ${p.added}`;
}

/** `server.publish`'s parameters: an empty name is left out (the core keeps its own). */
export function publishParams(on: boolean, name: string): { on: boolean; name?: string } {
  const n = name.trim();
  return n === '' ? { on } : { on, name: n };
}

/** Leaving the name field while publishing republishes when the name changed. */
export function republishName(publishing: boolean, typed: string, published: string | undefined): string | null {
  const n = typed.trim();
  return publishing && n !== '' && n !== (published ?? '') ? n : null;
}

export function lastSyncedText(at: string | null | undefined): string {
  if (!at) return 'Ещё не синхронизировали.';
  const d = new Date(at);
  const text = Number.isNaN(d.getTime()) ? at : d.toLocaleString('ru-RU');
  return `Последняя синхронизация: ${text}`;
}

export type SyncStep = 'now' | 'push' | 'pull';

/** The note after a vault step. */
export function syncResultText(step: SyncStep, r: { applied?: number; total?: number }): string {
  if (step === 'now') return `Синхронизировано: принято ${r.applied ?? 0}, на полке всего ${r.total ?? 0}`;
  if (step === 'push') return `Отправлено в облако: на полке всего ${r.total ?? 0}`;
  return `Принято из облака: ${r.applied ?? 0}`;
}
