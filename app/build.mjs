// Builds the page into dist/: index.html, app.js, app.css and the font files.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');
const { version } = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

await build({
  entryPoints: { app: join(root, 'src/main.jsx') },
  outdir: dist,
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome110', 'safari16'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  loader: { '.woff2': 'file' },
  assetNames: 'fonts/[name]-[hash]',
  define: { APP_VERSION: JSON.stringify(version) },
  legalComments: 'none',
  logLevel: 'warning',
});
copyFileSync(join(root, 'index.html'), join(dist, 'index.html'));

const report = ['index.html', 'app.js', 'app.css'].map((name) => {
  const bytes = readFileSync(join(dist, name));
  return { name, bytes: statSync(join(dist, name)).size, gzip: gzipSync(bytes, { level: 9 }).length };
});
const total = report.reduce((n, r) => n + r.gzip, 0);
for (const r of report) console.log(`build: ${r.name} ${r.bytes} bytes, ${r.gzip} gzip`);
// Fonts are compressed already; the Latin files are what an English screen loads.
const fonts = readdirSync(join(dist, 'fonts')).map((name) => ({ name, bytes: statSync(join(dist, 'fonts', name)).size }));
const latin = fonts.filter((f) => /-latin-400/.test(f.name)).reduce((n, f) => n + f.bytes, 0);
const allFonts = fonts.reduce((n, f) => n + f.bytes, 0);
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`build: fonts ${fonts.length} files, ${kib(allFonts)} (Latin ${kib(latin)})`);
console.log(`build: first screen ${kib(total)} gzip without fonts, ${kib(total + latin)} with the Latin fonts`);
