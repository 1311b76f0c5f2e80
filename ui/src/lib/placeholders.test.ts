import { describe, expect, it } from 'vitest';
import { commandParts, fillPlaceholders, normalizeCommand, placeholderNames } from './placeholders';

describe('placeholders', () => {
  it.each<[string, string[]]>([
    ['ssh {{a}} -p {{ a }} {{b}}', ['a', 'b']],
    ['echo {{  имя пользователя }}', ['имя пользователя']],
    ['no values here', []],
    ['{{}} {x} {{ok}}', ['ok']],
    ['{{a}b}} {{c}}', ['c']],
  ])('%j asks for %j', (command, names) => {
    expect(placeholderNames(command)).toEqual(names);
  });

  it('fills every occurrence of a name and leaves unknown ones as written', () => {
    expect(fillPlaceholders('ssh {{a}} -p {{ a }} {{b}} {{ c }}', { a: 'web', b: '$HOME' })).toBe('ssh web -p web $HOME {{ c }}');
    // Replacement text is taken literally, not as a pattern.
    expect(fillPlaceholders('x={{v}}', { v: '$&$1' })).toBe('x=$&$1');
    expect(fillPlaceholders('{{v}}', { v: '' })).toBe('');
  });

  it('cuts a command into plain and placeholder parts that join back into it', () => {
    const command = 'cp {{src}} /tmp/{{ dst }}.bak';
    const parts = commandParts(command);
    expect(parts).toEqual([
      { text: 'cp ', placeholder: false },
      { text: '{{src}}', placeholder: true, name: 'src' },
      { text: ' /tmp/', placeholder: false },
      { text: '{{ dst }}', placeholder: true, name: 'dst' },
      { text: '.bak', placeholder: false },
    ]);
    expect(parts.map((p) => p.text).join('')).toBe(command);
    expect(commandParts('')).toEqual([]);
  });

  it.each([
    ['  sudo   NGINX\t-t\n', 'sudo nginx -t'],
    ['Docker  System prune', 'docker system prune'],
  ])('normalises %j', (raw, norm) => {
    expect(normalizeCommand(raw)).toBe(norm);
  });
});
