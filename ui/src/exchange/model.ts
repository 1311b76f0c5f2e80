import type { ExchangeFormat, ExchangeSkipped } from './methods';

export const FORMATS: readonly { id: ExchangeFormat; title: string; secrets: boolean; note: string }[] = [
  { id: 'quorl', title: 'Orvanel', secrets: true, note: 'Свой формат: группы, метки и пароли — для переезда на другую машину' },
  { id: 'filezilla', title: 'FileZilla', secrets: true, note: 'XML менеджера сайтов; FileZilla держит его в папке своих настроек' },
  { id: 'sshconfig', title: 'OpenSSH config', secrets: false, note: 'Понимают ssh и другие клиенты; паролей не хранит' },
  { id: 'putty', title: 'PuTTY', secrets: false, note: 'Сессии живут в реестре Windows; паролей не хранит' },
];

export const FILE_TYPES = '.json,.xml,.conf,.txt,.reg,config,*/*';
export const PUTTY_EXPORT = 'reg export "HKCU\\Software\\SimonTatham\\PuTTY\\Sessions" putty-sessions.reg';
export const PUTTY_IMPORT = 'reg import putty-sessions.reg';

const DEFAULT_NAMES: Record<ExchangeFormat, string> = {
  quorl: 'quorl-hosts.json',
  filezilla: 'sitemanager.xml',
  sshconfig: 'config',
  putty: 'putty-sessions.reg',
};

/** The name the export is saved under: the core's, as a bare file name (no folders, no
 *  control characters); the format's own when the core gave none that is usable. */
export function exportFileName(format: ExchangeFormat, given: string | null | undefined): string {
  const base = (given ?? '').split(/[\\/]/).pop() ?? '';
  const clean = base.replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return clean === '' || clean === '.' || clean === '..' ? DEFAULT_NAMES[format] : clean;
}

export function secretsOffered(format: ExchangeFormat): boolean {
  return FORMATS.find((f) => f.id === format)?.secrets === true;
}

export function skippedName(s: ExchangeSkipped): string {
  return s.name && s.name.trim() !== '' ? s.name : 'без имени';
}

/** The ticked indexes in ascending order, as the import wants them. */
export function tickedIndexes(ticked: ReadonlySet<number>): number[] {
  return [...ticked].sort((a, b) => a - b);
}
