// Joins the page's parts into one HTML file: the style, the zip writer
// (fflate, from node_modules), the page script and, as the text of
// <script id="worker-source">, the module's bytes (base64), the module's
// script and the worker script.
//
//   node assemble.mjs MODULE.js MODULE.wasm OUT.html
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [moduleJs, moduleWasm, outHtml] = process.argv.slice(2);
const src = join(dirname(fileURLToPath(import.meta.url)), 'src');
const read = (path) => readFileSync(path, 'utf8');

const worker = [
  `const ZOV_WASM_BASE64 = '${readFileSync(moduleWasm).toString('base64')}';`,
  read(moduleJs),
  read(join(src, 'worker.js')),
].join('\n');

// The zip writer of Save all: fflate's browser build, which defines the global fflate.
const zip = read(join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'fflate', 'umd', 'index.js'));

// Inside a script element the parser stops at "</script" and treats "<!--"
// specially; none of the parts may hold them.
for (const [name, text] of [['worker', worker], ['fflate', zip], ['page.js', read(join(src, 'page.js'))]]) {
  if (/<\/script|<!--/i.test(text)) throw new Error(`${name} holds text that would end its script element`);
}

const parts = { STYLE: read(join(src, 'page.css')), WORKER: worker, ZIP: zip, PAGE: read(join(src, 'page.js')) };
const html = read(join(src, 'page.html')).replace(/\/\*@(STYLE|WORKER|ZIP|PAGE)@\*\//g, (_, key) => parts[key]);
writeFileSync(outHtml, html);
