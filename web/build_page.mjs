// Puts the page together into one file that opens from the disk: the page's
// markup, style and script (the modules of page/app/ in the order below, one
// script sharing one scope), the worker's source as a string (fflate, the
// module's JavaScript, the module itself in base64 and the worker's own code),
// which the page starts from a Blob URL, and the licences of all of it.
//
//   node build_page.mjs --page DIR --module quorvane_web.js --node-modules DIR --out quorvane.html \
//                       --notice LICENSE --notice THIRD-PARTY-NOTICES.txt
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: {
    page: { type: 'string' },
    module: { type: 'string' },
    'node-modules': { type: 'string' },
    out: { type: 'string' },
    notice: { type: 'string', multiple: true },
  },
});
for (const name of ['page', 'module', 'node-modules', 'out']) {
  if (!args[name]) throw new Error(`--${name} is missing`);
}

const read = (path) => readFileSync(path, 'utf8');
const page = (name) => read(join(args.page, name));
const wasm = readFileSync(args.module.replace(/\.js$/, '.wasm'));

const workerSource = [
  read(join(args['node-modules'], 'fflate/umd/index.js')),
  read(args.module),
  `const kWasmBase64 = "${wasm.toString('base64')}";`,
  page('worker.js'),
].join('\n');

// A string literal that cannot end the script element: every "<" is escaped.
const literal = (text) => JSON.stringify(text).replace(/</g, '\\u003c');

// Each module uses only what the modules before it define, except inside
// functions, which run after the last one (wiring) has started the page.
const kAppModules = ['base', 'messages', 'workers', 'settings', 'player', 'waveform', 'files', 'archives', 'offline',
                     'wiring'];
const app = kAppModules.map((name) => {
  const source = page(`app/${name}.js`);
  if (/<\/script|<!--/i.test(source)) throw new Error(`app/${name}.js must not contain "</script" or "<!--"`);
  return source;
}).join('\n');
const script = `const kWorkerSource = ${literal(workerSource)};\n${app}`;
// Our licence, the notices of what the binaries hold, and fflate's own licence file.
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const notices = [...(args.notice || []), join(args['node-modules'], 'fflate/LICENSE')]
  .map((path) => escape(read(path).trim())).join('\n\n\n');

const html = page('index.html')
  .replace('<!-- style -->', () => `<style>\n${page('style.css')}</style>`)
  .replace('<!-- notices -->', () => `<pre class="notices">${notices}</pre>`)
  .replace('<!-- script -->', () => `<script>\n${script}</script>`);
if (/<!-- (style|notices|script) -->/.test(html) || !html.includes('kWorkerSource')) {
  throw new Error('index.html lacks its placeholders');
}

// Written beside and renamed, so that a failed build leaves no half page.
const temporary = join(dirname(args.out), '.quorvane.html.tmp');
writeFileSync(temporary, html);
renameSync(temporary, args.out);
