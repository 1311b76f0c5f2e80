import { describe, expect, it } from 'vitest';
import { exportFileName, secretsOffered, skippedName, tickedIndexes } from './model';

describe('export file names', () => {
  it.each([
    ['quorl', 'quorl-hosts.json', 'quorl-hosts.json'],
    ['filezilla', 'sitemanager.xml', 'sitemanager.xml'],
    ['sshconfig', 'config', 'config'],
    ['putty', 'putty-sessions.reg', 'putty-sessions.reg'],
    ['quorl', null, 'quorl-hosts.json'],
    ['putty', '  ', 'putty-sessions.reg'],
    ['sshconfig', '../../.ssh/config', 'config'],
    ['filezilla', 'C:\\Users\\a\\site.xml', 'site.xml'],
    ['quorl', 'a\nb.json', 'ab.json'],
    ['quorl', '..', 'quorl-hosts.json'],
  ] as const)('%s %j', (format, given, want) => expect(exportFileName(format, given)).toBe(want));
});

describe('exchange helpers', () => {
  it('passwords are offered for the formats that keep them', () => {
    expect(['quorl', 'filezilla', 'sshconfig', 'putty'].map((f) => secretsOffered(f as never))).toEqual([true, true, false, false]);
  });
  it('skipped entries without a name', () => {
    expect(skippedName({ name: null, reason: 'r' })).toBe('без имени');
    expect(skippedName({ name: ' ', reason: 'r' })).toBe('без имени');
    expect(skippedName({ name: 'web', reason: 'r' })).toBe('web');
  });
  it('indexes go in ascending order', () => {
    expect(tickedIndexes(new Set([3, 0, 2]))).toEqual([0, 2, 3]);
  });
});
