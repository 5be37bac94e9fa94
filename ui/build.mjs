// Bundles the pages: every script and style of ui/src is inlined into one HTML file per page
// (dist/index.html and dist/overlay.html), since the program serves exactly those two files.
// The index keeps the "__TOKEN__" and "__VERSION__" placeholders that the program fills in.
import * as esbuild from 'esbuild';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, 'dist');

const pages = [
  { name: 'index', entry: 'src/app/main.js', template: 'src/index.html', placeholders: ['__TOKEN__', '__VERSION__'] },
  { name: 'overlay', entry: 'src/overlay/main.js', template: 'src/overlay.html', placeholders: [] },
];

function fail(msg) {
  console.error(`build-pages: ${msg}`);
  process.exit(1);
}

async function bundle(page) {
  const result = await esbuild.build({
    entryPoints: [join(here, page.entry)],
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['chrome100'],
    write: false,
    outdir: join(out, 'tmp'),
    legalComments: 'none',
    logLevel: 'warning',
  });
  let js = '';
  let css = '';
  for (const f of result.outputFiles) {
    if (f.path.endsWith('.js')) js = f.text;
    else if (f.path.endsWith('.css')) css = f.text;
  }
  // The server replaces placeholders anywhere in the file: the bundled code must not carry them.
  for (const p of ['__TOKEN__', '__VERSION__']) {
    if (js.includes(p) || css.includes(p)) fail(`${page.entry} must not contain ${p}`);
  }
  if (/<\/script/i.test(js)) fail(`${page.entry}: "</script" inside the bundle`);
  if (/<\/style/i.test(css)) fail(`${page.entry}: "</style" inside the styles`);

  let html = readFileSync(join(here, page.template), 'utf8');
  for (const p of page.placeholders) {
    if (!html.includes(p)) fail(`${page.template} lost its ${p} placeholder`);
  }
  const cssMark = '<!-- bundle:css -->';
  const jsMark = '<!-- bundle:js -->';
  if (!html.includes(cssMark) || !html.includes(jsMark)) fail(`${page.template} lacks the bundle marks`);
  html = html.replace(cssMark, () => `<style>${css}</style>`);
  html = html.replace(jsMark, () => `<script>${js}</script>`);
  writeFileSync(join(out, `${page.name}.html`), html);
  return html.length;
}

mkdirSync(out, { recursive: true });
for (const page of pages) {
  const size = await bundle(page);
  console.log(`build-pages: dist/${page.name}.html ${(size / 1024).toFixed(1)} KiB`);
}
