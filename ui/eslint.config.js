// The page's import floors: lib, base and the shared services (rpc, store, prefs) import
// no feature; a feature imports no other feature (a piece two features share moves down
// to base); the frame and the app put the features together. No import cycles.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import tsParser from '@typescript-eslint/parser';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';

const ui = path.dirname(fileURLToPath(import.meta.url));
const extensions = ['.ts', '.tsx', '.js', '.css'];
const resolver = createNodeResolver({ extensions });

const shared = ['lib', 'base', 'rpc', 'store', 'prefs', 'styles'];
const features = [
  'assistant', 'exchange', 'files', 'hosts', 'network', 'ports', 'profiles', 'settings', 'shop',
  'snippets', 'sync', 'terminal',
];
// The frame, the sign-in gate and the start files above them may import anything. The
// tests' stand-ins in testing/ are imported by tests only and stand outside the floors.
const app = ['frame', 'gate', 'App.tsx', 'main.tsx', 'areas.ts'];

const zones = [
  ...shared.map((folder) => ({
    target: `src/${folder}`,
    from: [...features, ...app].map((f) => `src/${f}`),
    message: 'lib, base and the shared services import no feature and nothing of the frame.',
  })),
  ...features.map((feature) => ({
    target: `src/${feature}`,
    from: [...features.filter((f) => f !== feature), ...app].map((f) => `src/${f}`),
    message: 'A feature imports no other feature and nothing of the frame: move the shared piece down to base.',
  })),
];

// Imports let through although they break a floor, each a pair of files under src/ (the
// importing one, the imported one); none today. Any other import that breaks a floor fails,
// and inline comments cannot switch the rules off, so this list is the one place an
// exception would live. A pair whose file is gone fails too: drop its line.
const allowed = [];

const pairKey = (from, to) => `${from}\n${to}`;
const allowedPairs = new Set(
  allowed.map((pair) => {
    const [from, to] = pair.map((file) => path.join(ui, 'src', file));
    for (const file of [from, to])
      if (!fs.existsSync(file)) throw new Error(`eslint.config.js: allowed import ${pair.join(' -> ')}: no file ${file}`);
    return pairKey(from, to);
  }),
);

// The file an import names, found as the rules find it.
function importedFile(node, filename) {
  const source = node?.type === 'Literal' ? node : node?.source;
  if (typeof source?.value !== 'string') return null;
  return resolver.resolve(source.value, filename).path ?? null;
}

// The rule of eslint-plugin-import-x with the listed file pairs let through.
function allowing(rule, pairs) {
  return {
    meta: rule.meta,
    create(context) {
      const filename = context.physicalFilename;
      const report = (descriptor) => {
        const imported = importedFile(descriptor.node, filename);
        if (imported && pairs.has(pairKey(filename, imported))) return;
        context.report(descriptor);
      };
      // The context is frozen: a child of it answers everything the same but the report.
      return rule.create(Object.create(context, { report: { value: report } }));
    },
  };
}

const floors = { rules: { 'no-restricted-paths': allowing(importX.rules['no-restricted-paths'], allowedPairs) } };

export default [
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { parser: tsParser, ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { 'import-x': importX, floors },
    settings: {
      'import-x/resolver-next': [resolver],
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/ignore': ['node_modules'],
    },
    linterOptions: { noInlineConfig: true },
    rules: {
      // A path the resolver cannot find would slip past the floors unseen.
      'import-x/no-unresolved': ['error', { ignore: ['^[^.]'] }],
      'floors/no-restricted-paths': ['error', { basePath: ui, zones }],
      // Cycles through type-only imports cost nothing at run time and are not counted.
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
    },
  },
];
