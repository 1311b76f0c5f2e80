import { describe, expect, it } from 'vitest';
import { baseName, crumbsOf, hasParent, joinPath, parentPath, sepOf } from './paths';

describe('path rules', () => {
  it.each<[string, string]>([
    ['/var/www', '/'], ['C:\\Users', '\\'], ['c:', '\\'], ['share\\x', '\\'], ['', '/'], ['rel/x', '/'],
  ])('separator of %j is %j', (p, sep) => expect(sepOf(p)).toBe(sep));

  it.each<[string, string, string]>([
    ['/var', 'www', '/var/www'], ['/', 'etc', '/etc'], ['/var/', 'log', '/var/log'],
    ['C:\\Users', 'me', 'C:\\Users\\me'], ['C:\\', 'Users', 'C:\\Users'],
  ])('join %j + %j', (folder, name, joined) => expect(joinPath(folder, name)).toBe(joined));

  it.each<[string, string]>([
    ['C:\\Users', 'C:\\'], ['C:\\Users\\me\\', 'C:\\Users'], ['C:\\', 'C:\\'], ['C:', 'C:\\'],
    ['/', '/'], ['/var/www/', '/var'], ['/var', '/'], ['/var/www', '/var'], ['//', '/'], ['name', '/'],
  ])('parent of %j is %j', (p, parent) => expect(parentPath(p)).toBe(parent));

  it.each<[string, boolean]>([['/', false], ['C:\\', false], ['C:', false], ['/var', true], ['C:\\Users', true]])(
    '%j has a parent: %s', (p, yes) => expect(hasParent(p)).toBe(yes),
  );

  it.each<[string, [string, string][]]>([
    ['/', [['/', '/']]],
    ['/var/www/', [['/', '/'], ['var', '/var'], ['www', '/var/www']]],
    ['C:\\Users\\me', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['me', 'C:\\Users\\me']]],
  ])('crumbs of %j', (p, crumbs) => {
    expect(crumbsOf(p).map((c) => [c.label, c.path])).toEqual(crumbs);
  });

  it.each<[string, string]>([['/home/u/file.txt', 'file.txt'], ['/home/u/dir/', 'dir'], ['/', ''], ['C:\\x\\y\\', 'y'], ['C:\\', '']])(
    'name of %j is %j', (p, n) => expect(baseName(p)).toBe(n),
  );
});
