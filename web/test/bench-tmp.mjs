import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync, mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openPage, submit, tempDir, ROOT, linkBytes } from './browser.mjs';
const NATIVE = join(ROOT, 'build');
function headerText(size) {
  const files = [];
  const walk = (dir) => { for (const e of readdirSync(dir, { withFileTypes: true })) { const p = join(dir, e.name);
    if (e.isDirectory()) walk(p); else if (e.isFile() && e.name.endsWith('.h')) files.push(p); } };
  walk('/usr/include'); files.sort();
  const out = Buffer.alloc(size); let at = 0;
  const acc={pc:[],pr:[],z:[],v:[]};
for (let i = 0; at < size; i = (i + 1) % files.length) at += readFileSync(files[i]).copy(out, at);
  return out;
}
const t = (f) => { const s = performance.now(); f(); return (performance.now() - s) / 1000; };
const dir = tempDir('bench');
writeFileSync(join(dir, 'headers.txt'), headerText(32 << 20));
mkdirSync(join(dir, 'n')); copyFileSync(join(dir, 'headers.txt'), join(dir, 'n', 'headers.txt'));
const native = (p, n) => t(() => { const r = spawnSync(join(NATIVE, p), [n], { cwd: join(dir, 'n'), stdio: 'ignore' }); if (r.status) throw new Error(p); });
const browser = await launch();
const s = await openPage(browser, { readLinks: true });
const timed = async (id, path) => { const st = performance.now(); const [r] = await submit(s, id, [path], 600000); return [(performance.now() - st) / 1000, r]; };
const acc={pc:[],pr:[],z:[],v:[]};
for (let i = 0; i < Number(process.argv[2] || 3); i++) {
  const z = native('zov', 'headers.txt');
  const [pc, r] = await timed('plain-files', join(dir, 'headers.txt'));
  if (i === 0) writeFileSync(join(dir, 'headers.ZOV'), await linkBytes(s, r.name));
  const z2 = native('zov', 'headers.txt');
  const v = native('voz', 'headers.ZOV');
  const [pr, r2] = await timed('zov-files', join(dir, 'headers.ZOV'));
  const v2 = native('voz', 'headers.ZOV');
  acc.pc.push(pc);acc.pr.push(pr);acc.z.push(z,z2);acc.v.push(v,v2);
  console.log(`compress page ${pc.toFixed(2)} (${JSON.stringify(r.seconds)}) zov ${z.toFixed(2)}/${z2.toFixed(2)} ratio ${(2*pc/(z+z2)).toFixed(2)} | restore page ${pr.toFixed(2)} (${JSON.stringify(r2.seconds)}) voz ${v.toFixed(2)}/${v2.toFixed(2)} ratio ${(2*pr/(v+v2)).toFixed(2)}`);
}
const m=(a)=>Math.min(...a);console.log(`MIN compress ${m(acc.pc).toFixed(2)}/${m(acc.z).toFixed(2)} = ${(m(acc.pc)/m(acc.z)).toFixed(2)}  restore ${m(acc.pr).toFixed(2)}/${m(acc.v).toFixed(2)} = ${(m(acc.pr)/m(acc.v)).toFixed(2)}`);
await browser.close();
