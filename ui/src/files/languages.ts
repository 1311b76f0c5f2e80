import type { Extension } from '@codemirror/state';
import { StreamLanguage } from '@codemirror/language';
import { extOf } from './model';

// The grammar of a file by its extension, loaded only when a file of that kind is opened.
// Any other extension, or a grammar that fails to load, gives plain text.

type Loader = () => Promise<Extension>;

const legacy = async (mode: 'shell' | 'toml' | 'properties'): Promise<Extension> => {
  if (mode === 'shell') return StreamLanguage.define((await import('@codemirror/legacy-modes/mode/shell')).shell);
  if (mode === 'toml') return StreamLanguage.define((await import('@codemirror/legacy-modes/mode/toml')).toml);
  return StreamLanguage.define((await import('@codemirror/legacy-modes/mode/properties')).properties);
};

const js = (o: { jsx?: boolean; typescript?: boolean }): Loader => async () => (await import('@codemirror/lang-javascript')).javascript(o);
const css: Loader = async () => (await import('@codemirror/lang-css')).css();
const html: Loader = async () => (await import('@codemirror/lang-html')).html();
const markdown: Loader = async () => (await import('@codemirror/lang-markdown')).markdown();
const xml: Loader = async () => (await import('@codemirror/lang-xml')).xml();
const cpp: Loader = async () => (await import('@codemirror/lang-cpp')).cpp();
const yaml: Loader = async () => (await import('@codemirror/lang-yaml')).yaml();
const shell: Loader = () => legacy('shell');
const props: Loader = () => legacy('properties');

const BY_EXT: Record<string, { name: string; load: Loader }> = {
  js: { name: 'JavaScript', load: js({}) },
  mjs: { name: 'JavaScript', load: js({}) },
  cjs: { name: 'JavaScript', load: js({}) },
  jsx: { name: 'JavaScript (JSX)', load: js({ jsx: true }) },
  ts: { name: 'TypeScript', load: js({ typescript: true }) },
  tsx: { name: 'TypeScript (JSX)', load: js({ jsx: true, typescript: true }) },
  json: { name: 'JSON', load: async () => (await import('@codemirror/lang-json')).json() },
  py: { name: 'Python', load: async () => (await import('@codemirror/lang-python')).python() },
  rs: { name: 'Rust', load: async () => (await import('@codemirror/lang-rust')).rust() },
  css: { name: 'CSS', load: css },
  scss: { name: 'CSS', load: css },
  less: { name: 'CSS', load: css },
  html: { name: 'HTML', load: html },
  htm: { name: 'HTML', load: html },
  md: { name: 'Markdown', load: markdown },
  markdown: { name: 'Markdown', load: markdown },
  sql: { name: 'SQL', load: async () => (await import('@codemirror/lang-sql')).sql() },
  xml: { name: 'XML', load: xml },
  svg: { name: 'XML', load: xml },
  c: { name: 'C++', load: cpp },
  h: { name: 'C++', load: cpp },
  cpp: { name: 'C++', load: cpp },
  cc: { name: 'C++', load: cpp },
  hpp: { name: 'C++', load: cpp },
  java: { name: 'Java', load: async () => (await import('@codemirror/lang-java')).java() },
  php: { name: 'PHP', load: async () => (await import('@codemirror/lang-php')).php() },
  yml: { name: 'YAML', load: yaml },
  yaml: { name: 'YAML', load: yaml },
  sh: { name: 'shell', load: shell },
  bash: { name: 'shell', load: shell },
  zsh: { name: 'shell', load: shell },
  go: { name: 'Go', load: async () => (await import('@codemirror/lang-go')).go() },
  toml: { name: 'TOML', load: () => legacy('toml') },
  ini: { name: 'properties', load: props },
  conf: { name: 'properties', load: props },
  cfg: { name: 'properties', load: props },
};

/** The grammar's name for a file, or null for plain text. */
export function languageName(fileName: string): string | null {
  return BY_EXT[extOf(fileName)]?.name ?? null;
}

/** The grammar for a file; nothing (plain text) for other files or when it fails to load. */
export async function loadLanguage(fileName: string): Promise<Extension | null> {
  const entry = BY_EXT[extOf(fileName)];
  if (!entry) return null;
  try {
    return await entry.load();
  } catch {
    return null;
  }
}
