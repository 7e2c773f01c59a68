// The built page in headless Chromium: the known answers of
// tests/data/golden/ both ways, time zones and MS-DOS names, refusals and
// damage with the programs' messages, memory exhaustion, a 32 MiB round trip
// against the native programs, and the page's use on a phone-sized screen
// and by keyboard.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { unzipSync } from 'fflate';
import { download, launch, linkBytes, openPage, ROOT, submit, tempDir, WEB } from './browser.mjs';

const GOLDEN = join(ROOT, 'tests', 'data', 'golden');
const INPUTS = join(GOLDEN, 'inputs');
// The moment the known answers were made with, as each input's last-modified time.
const GOLDEN_MOMENT = new Date(Date.UTC(1992, 4, 17, 14, 30, 20));
// Its mode is not visible to a browser, so it is compressed without the read-only attribute.
const READ_ONLY_INPUT = 'readonly.txt';
const NATIVE = process.env.ZOV_NATIVE_DIR || join(ROOT, 'build');

const count = (n) => n.toLocaleString('en-US');
const stem = (name) => (name.includes('.') ? name.slice(0, name.indexOf('.')) : name);
// The name voz restores from NAME.ZOV: NAME, then the first four bytes from
// the input's first '.', letters upper-cased.
const restoredName = (input) => stem(input) + (input.includes('.') ? input.slice(input.indexOf('.'), input.indexOf('.') + 4).toUpperCase() : '');
const inputs = readdirSync(INPUTS).sort();

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Only the page itself, its workers and its downloads: nothing leaves it.
function assertNoRequestLeft(session) {
  const away = session.requests.filter((url) => !/^(file|blob|data):/.test(url));
  assert.deepEqual(away, []);
  assert.deepEqual(session.errors, []);
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

function assertSameBytes(actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: ${actual.length} bytes, ${expected.length} expected, first difference at ${at}`);
}

describe('known answers', () => {
  test('every golden .ZOV is restored to its input, named as voz names it, its header shown', async () => {
    const session = await openPage(browser, { readLinks: true });
    const files = inputs.map((name) => join(GOLDEN, `${stem(name)}.ZOV`));
    const results = await submit(session, 'zov-files', files);
    for (const [i, name] of inputs.entries()) {
      const r = results[i];
      assert.equal(r.status, 'ok', `${name}: ${r.text}`);
      assert.equal(r.name, restoredName(name));
      assertSameBytes(await linkBytes(session, r.name), readFileSync(join(INPUTS, name)), name);
      const image = readFileSync(files[i]);
      assert.match(r.text, /1992-05-17 14:30:20/);
      assert.doesNotMatch(r.text, /not a valid date and time/, name);
      assert.match(r.text, name === READ_ONLY_INPUT ? /read-only, archive/ : /Attributesarchive/);
      assert.match(r.text, image[11] & 0x80 ? /Small alphabetyes/ : /Small alphabetno/, name);
      const plain = readFileSync(join(INPUTS, name)).length;
      const words = plain === 0 ? '(the file is empty' : `(the .ZOV file ${image.length <= plain ? 'saved' : 'was'} `;
      assert.ok(r.text.includes(`${count(image.length)} -> ${count(plain)} bytes ${words}`), r.text);
    }
    assertNoRequestLeft(session);
  });

  test('every golden input but the read-only one is compressed to its .ZOV, the date from its last-modified time', async () => {
    const dir = tempDir('golden-inputs');
    const names = inputs.filter((n) => n !== READ_ONLY_INPUT);
    for (const name of names) {
      copyFileSync(join(INPUTS, name), join(dir, name));
      utimesSync(join(dir, name), GOLDEN_MOMENT, GOLDEN_MOMENT);
    }
    const session = await openPage(browser, { readLinks: true });
    const results = await submit(session, 'plain-files', names.map((n) => join(dir, n)));
    for (const [i, name] of names.entries()) {
      assert.equal(results[i].status, 'ok', `${name}: ${results[i].text}`);
      assert.equal(results[i].name, `${stem(name)}.ZOV`);
      const image = readFileSync(join(GOLDEN, `${stem(name)}.ZOV`));
      assertSameBytes(await linkBytes(session, results[i].name), image, name);
      const plain = readFileSync(join(INPUTS, name)).length;
      const change = `${(Math.abs(plain - image.length) / plain * 100).toFixed(1)} %`;
      const words = plain === 0 ? '(the file is empty' : image.length <= plain ? `(${change} saved)` : `(the data grew by ${change}: it does not compress`;
      assert.ok(results[i].text.includes(`${count(plain)} -> ${count(image.length)} bytes ${words}`), results[i].text);
    }
    assertNoRequestLeft(session);
  });
});

describe('stored dates', () => {
  test('words that name no moment are shown as stored, with a note, and the file is restored all the same', async () => {
    const prog = readFileSync(join(GOLDEN, 'prog.ZOV'));
    const dir = tempDir('dates');
    // [file name, date word, time word]: month 13, 31 April, hour 24, minute 60, seconds field 30
    const cases = [
      ['month13.ZOV', (12 << 9) | (13 << 5) | 1, 0, /1992-13-01 00:00:00/],
      ['april31.ZOV', (12 << 9) | (4 << 5) | 31, 0, /1992-04-31 00:00:00/],
      ['hour24.ZOV', 0x18B1, 24 << 11, /1992-05-17 24:00:00/],
      ['minute60.ZOV', 0x18B1, 60 << 5, /1992-05-17 00:60:00/],
      ['second60.ZOV', 0x18B1, 30, /1992-05-17 00:00:60/],
    ];
    const session = await openPage(browser);
    for (const [name, date, time, shown] of cases) {
      const image = Buffer.from(prog);
      image.writeUInt16LE(date, 6);
      image.writeUInt16LE(time, 8);
      writeFileSync(join(dir, name), image);
      const [r] = await submit(session, 'zov-files', [join(dir, name)]);
      assert.equal(r.status, 'ok', `${name}: ${r.text}`);
      assert.match(r.text, shown, name);
      assert.match(r.text, /not a valid date and time/, name);
    }
    assertNoRequestLeft(session);
  });
});

describe('names and times', () => {
  test('the date and time are those of the browser\'s time zone, as zov takes local time; a DOS extension byte keeps its character', async () => {
    const dir = tempDir('zone');
    copyFileSync(join(INPUTS, 'prog.h'), join(dir, 'prog.h'));
    utimesSync(join(dir, 'prog.h'), GOLDEN_MOMENT, GOLDEN_MOMENT);
    const zone = 'Europe/Berlin';  // two hours ahead of UTC in May
    const session = await openPage(browser, { readLinks: true });
    await session.page.emulateTimezone(zone);
    const [made] = await submit(session, 'plain-files', [join(dir, 'prog.h')]);
    const image = await linkBytes(session, made.name);
    const run = spawnSync(join(NATIVE, 'zov'), ['prog.h'], { cwd: dir, env: { ...process.env, TZ: zone }, stdio: 'ignore' });
    assert.equal(run.status, 0);
    assertSameBytes(image, readFileSync(join(dir, 'prog.ZOV')), `the page against zov in ${zone}`);
    assert.notDeepEqual(image.subarray(6, 10), readFileSync(join(GOLDEN, 'prog.ZOV')).subarray(6, 10));

    // 0x8E is A with diaeresis in the MS-DOS code page.
    const dos = Buffer.from(readFileSync(join(GOLDEN, 'prog.ZOV')));
    dos.set([0x2E, 0x8E, 0, 0], 2);
    writeFileSync(join(dir, 'dos.ZOV'), dos);
    const [r] = await submit(session, 'zov-files', [join(dir, 'dos.ZOV')]);
    assert.equal(r.status, 'ok', r.text);
    assert.equal(r.name, 'dos.\u00c4');
    assertSameBytes(await linkBytes(session, r.name), readFileSync(join(INPUTS, 'prog.h')), 'restored');
  });
});

describe('refusals and damage', () => {
  const prog = readFileSync(join(GOLDEN, 'prog.ZOV'));
  const unsafe = Buffer.from(prog);
  unsafe.write('./AB', 2, 'latin1');
  // [file name, content, input, status, message]
  const cases = [
    ['notes.ZOV', Buffer.from('Just some text, not compressed.\r\n'), 'zov-files', 'refused', 'This is not a valid ZOV file.'],
    ['tiny.ZOV', Buffer.from([0x91]), 'zov-files', 'refused', 'Cannot read from inputfile.'],
    ['cut.ZOV', prog.subarray(0, 7), 'zov-files', 'refused', 'Cannot read file info.'],
    ['prog.txt', Buffer.from('plain text, plain name'), 'zov-files', 'refused', 'No ZOV file specified.'],
    ['unsafe.ZOV', unsafe, 'zov-files', 'refused', 'Unsafe file name in ZOV file.'],
    ['damaged.ZOV', prog.subarray(0, 40), 'zov-files', 'damaged', 'Bad input file'],
    ['again.zov', prog, 'plain-files', 'refused', 'Not smart to re-compress ZOV file.'],
  ];

  test('each gives the programs\' message and an explanation; a damaged file offers its start, incomplete', async () => {
    const dir = tempDir('refusals');
    const session = await openPage(browser);
    for (const [name, content, input, status, message] of cases) {
      writeFileSync(join(dir, name), content);
      const [r] = await submit(session, input, [join(dir, name)]);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      assert.equal(r.message, message, name);
      // The exact text, then a sentence or more of explanation.
      const shown = r.text.slice(r.text.indexOf(message) + message.length);
      assert.ok(r.text.includes(message) && /\w+ \w+ \w+/.test(shown), `${name}: ${r.text}`);
      assert.equal(r.href === null, status === 'refused', name);
    }
    await session.page.setViewport({ width: 1000, height: 1500 });
    await session.page.screenshot({ path: join(WEB, 'dist', 'screenshot-messages.png') });
    const damaged = await download(session, 'damaged.H');
    assert.equal(damaged.file, 'damaged.H', 'the name the browser saved it under');
    const original = readFileSync(join(INPUTS, 'prog.h'));
    assert.ok(damaged.bytes.length > 0 && damaged.bytes.length < original.length, `${damaged.bytes.length} bytes`);
    assertSameBytes(damaged.bytes, original.subarray(0, damaged.bytes.length), 'the restored start');
    assertNoRequestLeft(session);
  });
});

describe('files that go away', () => {
  test('a file that is gone when its turn comes gives the open error of its program', async () => {
    const dir = tempDir('gone');
    const session = await openPage(browser);
    const { page } = session;
    // Files that keep every worker busy for a while, so that the last ones wait.
    const busy = ['busy1.bin', 'busy2.bin', 'busy3.bin', 'busy4.bin'];
    busy.forEach((name, i) => writeFileSync(join(dir, name), randomBytes(2 << 20, i + 1)));
    writeFileSync(join(dir, 'gone.txt'), 'soon gone');
    copyFileSync(join(GOLDEN, 'prog.ZOV'), join(dir, 'gone.ZOV'));
    await (await page.$('#plain-files')).uploadFile(...[...busy, 'gone.txt'].map((n) => join(dir, n)));
    await (await page.$('#zov-files')).uploadFile(join(dir, 'gone.ZOV'));
    rmSync(join(dir, 'gone.txt'));
    rmSync(join(dir, 'gone.ZOV'));
    const waiting = await page.$$eval('#results .state', (s) => s.filter((e) => e.textContent === 'Waiting…').length);
    assert.ok(waiting >= 2, `${waiting} files waiting when the two were removed`);
    await page.waitForFunction(() => document.querySelectorAll('a[data-status]').length >= 6, { timeout: 120000 });
    const links = await page.$$eval('a[data-status]', (a) => a.map((e) => [e.dataset.name, e.dataset.status, e.dataset.message || null]));
    assert.deepEqual(links.filter(([name]) => name.startsWith('gone')).sort(), [
      ['gone.ZOV', 'refused', 'Cannot open gone.ZOV'],
      ['gone.txt', 'refused', 'File open error'],
    ]);
    assert.equal(links.filter(([, status]) => status === 'ok').length, busy.length);
    assertNoRequestLeft(session);
  });
});

// Seeded bytes that do not compress: the model grows by tens of bytes per byte.
function randomBytes(size, seed) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 0xFF;
  }
  return out;
}

describe('memory', () => {
  test('a file that needs more memory than the page may have ends with MAE, explained, its start kept', async () => {
    const dir = tempDir('memory');
    const input = randomBytes(4 << 20, 12345);
    writeFileSync(join(dir, 'noise.bin'), input);
    const roomy = await openPage(browser);
    const [made] = await submit(roomy, 'plain-files', [join(dir, 'noise.bin')]);
    assert.equal(made.status, 'ok', made.text);
    writeFileSync(join(dir, 'noise.ZOV'), (await download(roomy, 'noise.ZOV')).bytes);

    const tight = await openPage(browser, { hash: '#memory=48' });
    for (const [id, file, name, original] of [
      ['plain-files', 'noise.bin', 'noise.ZOV', null],
      ['zov-files', 'noise.ZOV', 'noise.BIN', input],
    ]) {
      const [r] = await submit(tight, id, [join(dir, file)]);
      assert.equal(r.status, 'damaged', r.text);
      assert.equal(r.message, 'MAE');
      assert.equal(r.coreStatus, 'out of memory');
      // The program's word once, then what caused it: the page's own ceiling.
      assert.equal(r.text.split('MAE').length, 2, r.text);
      assert.match(r.text, /#memory=48, which holds it to 48 MiB/);
      // The figures of the last progress line, as the program shows them.
      const [, first, total, second] = r.text.match(/Stopped (?:after|at byte) ([\d,]+) of ([\d,]+) .*?([\d,]+) bytes/).map((n) => Number(String(n).replace(/,/g, '')));
      const size = id === 'plain-files' ? input.length : statSync(join(dir, file)).size;
      assert.equal(total, size);
      assert.ok(first > 0 && first < total && second > 0, r.text);
      const part = await download(tight, name);
      if (original) {
        assert.ok(part.bytes.length < original.length, `${part.bytes.length} bytes`);
        assertSameBytes(part.bytes, original.subarray(0, part.bytes.length), 'the restored start');
      }
    }
    assertNoRequestLeft(tight);
  });
});

// 32 MiB of C headers, as the benchmark's text: every *.h under /usr/include
// in the order of their paths, concatenated and cut.
function headerText(size) {
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && e.name.endsWith('.h')) files.push(p);
    }
  };
  walk('/usr/include');
  files.sort();
  const out = Buffer.alloc(size);
  let at = 0;
  for (let i = 0; at < size; i = (i + 1) % files.length) at += readFileSync(files[i]).copy(out, at);
  return out;
}

// Waits for the next result while sampling its progress bar.
async function watchProgress(session, id, path) {
  const { page } = session;
  const samples = [];
  let finished = false;
  const result = submit(session, id, [path], 600000).finally(() => (finished = true));
  while (!finished) {
    const v = await page.evaluate(() => {
      const bar = document.querySelector('#results > li [role="progressbar"]');
      return bar && [Number(bar.getAttribute('aria-valuenow')), bar.getAttribute('aria-valuetext')];
    });
    if (v) samples.push(v);
    await new Promise((r) => setTimeout(r, 25));
  }
  const [r] = await result;
  const moving = samples.filter(([now]) => now > 0 && now < 100);
  // The figures a person reads, as "61 % - 12.3 of 33.6 MB - 4 s left".
  for (const [now, text] of moving) assert.match(text, new RegExp(`^${now} % - \\d+\\.\\d of \\d+\\.\\d MB( - \\d+ s left)?$`));
  assert.ok(moving.some(([, text]) => /s left$/.test(text)), `no time left among ${moving.map(([, t]) => t).join(', ')}`);
  // The page's own time from the pick to the result.
  return { r, seconds: Number(r.wall), moving: new Set(moving.map(([now]) => now)).size };
}

// The last processor this process may run on, from its affinity.
function oneProcessor() {
  const status = readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m);
  return status ? status[1].split(',').pop().split('-').pop() : '0';
}

function nativeSeconds(program, dir, name) {
  const started = performance.now();
  // Its console (the progress lines) goes nowhere, as the page's does. The
  // program runs its baseline steps, built for every x86-64 as the page's
  // module is built for every browser; on a processor with x86-64-v3 its
  // compressor is about 1.1x faster again (see docs/design.md). The page
  // codes on one thread, so the program runs on one processor, where zov
  // makes no coder thread: the two do the same work.
  const run = spawnSync('taskset', ['-c', oneProcessor(), join(NATIVE, program), name],
    { cwd: dir, env: { ...process.env, TZ: 'UTC', ZOV_KERNEL: 'baseline' }, stdio: 'ignore' });
  assert.equal(run.status, 0, `${program} ${name} ended with ${run.status}`);
  return (performance.now() - started) / 1000;
}

// On a shared machine one timing moves by tens of per cent: each native run
// is made just before and just after the page's, and a ratio above its
// bound is measured up to twice more before it counts. On a machine busier
// than half its cores the ratio is reported but not judged.
async function sideBySide(what, bound, pageRun, nativeRun) {
  let ratio = Infinity;
  for (let attempt = 0; attempt < 3 && ratio > bound; attempt++) {
    const before = nativeRun();
    const page = await pageRun();
    const after = nativeRun();
    const native = (before + after) / 2;
    ratio = Math.min(ratio, page / native);
    console.log(`${what} of 32 MiB of text: page ${page.toFixed(2)} s, native ${before.toFixed(2)} s and ${after.toFixed(2)} s, ` +
      `ratio ${(page / native).toFixed(2)}`);
  }
  const busy = loadavg()[0] / cpus().length;
  if (ratio > bound && busy > 0.5) console.log(`${what} not judged: ratio ${ratio.toFixed(2)} at a load of ${busy.toFixed(2)} per core`);
  else assert.ok(ratio <= bound, `${what}: the page took ${ratio.toFixed(2)} times as long as the program`);
}

describe('a large file', () => {
  test('32 MiB of text round trip with a progress bar a person reads; the same bytes as zov; compress within 1.5x the time of zov, restore within 1.3x that of voz', async () => {
    assert.ok(existsSync(join(NATIVE, 'voz')), `no native programs in ${NATIVE}`);
    const dir = tempDir('large');
    const text = headerText(32 << 20);
    writeFileSync(join(dir, 'headers.txt'), text);
    mkdirSync(join(dir, 'native'));
    copyFileSync(join(dir, 'headers.txt'), join(dir, 'native', 'headers.txt'));
    const mtime = statSync(join(dir, 'headers.txt')).mtime;
    utimesSync(join(dir, 'native', 'headers.txt'), mtime, mtime);
    const session = await openPage(browser);

    let image = null;
    await sideBySide('compress', 1.5, async () => {
      const made = await watchProgress(session, 'plain-files', join(dir, 'headers.txt'));
      assert.equal(made.r.status, 'ok', made.r.text);
      assert.ok(made.moving >= 3, `${made.moving} progress values seen while compressing`);
      const saved = await download(session, 'headers.ZOV');
      assert.equal(saved.file, 'headers.ZOV', 'the name the browser saved it under');
      image = saved.bytes;
      return made.seconds;
    }, () => nativeSeconds('zov', join(dir, 'native'), 'headers.txt'));
    assertSameBytes(image, readFileSync(join(dir, 'native', 'headers.ZOV')), 'the page against zov');
    writeFileSync(join(dir, 'headers.ZOV'), image);

    await sideBySide('restore', 1.3, async () => {
      const back = await watchProgress(session, 'zov-files', join(dir, 'headers.ZOV'));
      assert.equal(back.r.status, 'ok', back.r.text);
      assert.ok(back.moving >= 3, `${back.moving} progress values seen while restoring`);
      assertSameBytes((await download(session, 'headers.TXT')).bytes, text, 'restored');
      return back.seconds;
    }, () => nativeSeconds('voz', join(dir, 'native'), 'headers.ZOV'));
    await session.page.screenshot({ path: join(WEB, 'dist', 'screenshot.png'), fullPage: true });
    assertNoRequestLeft(session);
  });
});

describe('names of ZOV files', () => {
  test('a ZOV file is known by its first two bytes whatever its name, and named by the rule every program shares', async () => {
    const dir = tempDir('names');
    const notes = readFileSync(join(INPUTS, 'alice29.txt'));
    writeFileSync(join(dir, 'notes.txt'), notes);
    const made = spawnSync(join(NATIVE, 'zovtool'), ['notes.txt'], { cwd: dir, stdio: 'ignore' });
    assert.equal(made.status, 0, 'zovtool notes.txt');
    const prog = readFileSync(join(GOLDEN, 'prog.ZOV'));  // it holds .H
    // [file name, content, status, restored name or message]
    const cases = [
      ['notes.txt.ZOV', readFileSync(join(dir, 'notes.txt.ZOV')), 'ok', 'notes.txt'],
      ['archive.bin', prog, 'ok', 'archive.H'],
      ['prog.h.zov', prog, 'ok', 'prog.h'],
      ['prog.c.ZOV', prog, 'ok', 'prog.H'],
      ['noext', prog, 'ok', 'noext.H'],
      ['fake.txt.ZOV', Buffer.from('a name that says ZOV, bytes that do not'), 'refused', 'This is not a valid ZOV file.'],
      ['plain.bin', Buffer.from('neither name nor bytes'), 'refused', 'No ZOV file specified.'],
    ];
    const session = await openPage(browser, { readLinks: true });
    for (const [name, content] of cases) writeFileSync(join(dir, name), content);
    const results = await submit(session, 'zov-files', cases.map(([name]) => join(dir, name)));
    for (const [i, [name, content, status, expected]] of cases.entries()) {
      const r = results[i];
      assert.equal(r.status, status, `${name}: ${r.text}`);
      if (status !== 'ok') {
        assert.equal(r.message, expected, name);
        continue;
      }
      assert.equal(r.name, expected, name);
      const original = content === prog ? readFileSync(join(INPUTS, 'prog.h')) : notes;
      assertSameBytes(await linkBytes(session, r.name), original, name);
    }
    assertNoRequestLeft(session);
  });
});

// A tree of files under `root`: { 'disk/docs/a.ZOV': bytes, ... }.
function writeTree(root, files) {
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), bytes);
    utimesSync(join(root, path), GOLDEN_MOMENT, GOLDEN_MOMENT);
  }
}

// Waits for the one file that a click starts downloading.
async function nextDownload(session, click, timeout = 60000) {
  const { downloads } = session;
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  await click();
  const start = Date.now();
  for (;;) {
    const files = readdirSync(downloads);
    if (files.length === 1 && !files[0].endsWith('.crdownload')) {
      const size = statSync(join(downloads, files[0])).size;
      await new Promise((r) => setTimeout(r, 50));
      if (statSync(join(downloads, files[0])).size === size) return { file: files[0], bytes: readFileSync(join(downloads, files[0])) };
    }
    if (Date.now() - start > timeout) throw new Error('no download');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The results on the page: path and status, oldest first.
const resultPaths = (page) => page.$$eval('#results a[data-status]', (a) => a.map((e) => [e.dataset.path, e.dataset.status]).reverse());

describe('folders', () => {
  const golden = (name) => readFileSync(join(GOLDEN, name));
  const tree = {
    'disk/docs/alice29.ZOV': golden('alice29.ZOV'),
    'disk/docs/old/paper-100k.ZOV': golden('paper-100k.ZOV'),
    'disk/src/prog.ZOV': golden('prog.ZOV'),
    'disk/readme.txt': Buffer.from('not compressed'),
  };
  const restored = {
    'disk/docs/alice29.TXT': readFileSync(join(INPUTS, 'alice29.txt')),
    'disk/docs/old/paper-100k.PDF': readFileSync(join(INPUTS, 'paper-100k.pdf')),
    'disk/src/prog.H': readFileSync(join(INPUTS, 'prog.h')),
  };

  test('a picked folder is restored file by file with its structure, and Save all gives one .zip of the results where no folder can be picked', async () => {
    const dir = tempDir('folder');
    writeTree(dir, tree);
    const session = await openPage(browser);
    const { page } = session;
    await page.evaluate(() => { window.showDirectoryPicker = undefined; });
    const saveAll = '[data-action="save-all"]';
    await submit(session, 'zov-files', [join(dir, 'disk', 'src', 'prog.ZOV')]);
    assert.equal(await page.$eval(saveAll, (b) => b.hidden), true, 'Save all with one result');
    await (await page.$('#zov-folder')).uploadFile(join(dir, 'disk'));
    await page.waitForFunction(() => document.querySelectorAll('a[data-status]').length >= 5, { timeout: 60000 });
    const paths = await resultPaths(page);
    assert.deepEqual(paths.slice(1).sort(), [
      ['disk/docs/alice29.TXT', 'ok'], ['disk/docs/old/paper-100k.PDF', 'ok'], ['disk/readme.txt', 'refused'], ['disk/src/prog.H', 'ok'],
    ]);
    assert.equal(await page.$eval(saveAll, (b) => !b.hidden && b.textContent), 'Save all 4 results');
    const zip = await nextDownload(session, () => page.click(saveAll));
    assert.equal(zip.file, 'zov-results.zip');
    const entries = unzipSync(zip.bytes);
    // The lone prog.H of the first pick, then the folder's, each once.
    assert.deepEqual(Object.keys(entries).sort(), ['disk/docs/alice29.TXT', 'disk/docs/old/paper-100k.PDF', 'disk/src/prog.H', 'prog.H']);
    for (const [path, bytes] of Object.entries(restored)) assertSameBytes(Buffer.from(entries[path]), bytes, path);
    assert.match(await page.$eval('#save-note', (p) => p.textContent), /Saved 4 files, with their folders, as zov-results\.zip/);
    assertNoRequestLeft(session);
  });

  test('a dropped folder is compressed with its structure, and Save all writes the results into a folder picked through the File System Access API', async () => {
    const dir = tempDir('folder-drop');
    const plain = { 'work/a/alice29.txt': restored['disk/docs/alice29.TXT'], 'work/b/c/prog.h': restored['disk/src/prog.H'], 'work/empty.txt': Buffer.alloc(0) };
    writeTree(dir, plain);
    const session = await openPage(browser);
    const { page } = session;
    // A stand-in for the folder the person picks: it keeps what is written into it.
    await page.evaluate(() => {
      window.written = {};
      const folder = (path, name) => ({
        name,
        async getDirectoryHandle(child) { return folder(`${path}${child}/`, child); },
        async getFileHandle(child) {
          return {
            async createWritable() {
              const parts = [];
              return { async write(blob) { parts.push(blob); }, async close() { window.written[path + child] = new Blob(parts); } };
            },
          };
        },
      });
      window.showDirectoryPicker = async () => folder('', 'picked');
    });
    // A dropped folder reaches the page as entries, read a batch at a time.
    const files = Object.fromEntries(Object.entries(plain).map(([p, b]) => [p, b.toString('base64')]));
    await page.$eval('#compress-zone', (zone, files) => {
      const fileEntry = (path) => ({
        isFile: true, isDirectory: false, name: path.split('/').pop(), fullPath: `/${path}`,
        file(ok) { ok(new File([Uint8Array.from(atob(files[path]), (c) => c.charCodeAt(0))], path.split('/').pop(), { lastModified: Date.UTC(1992, 4, 17, 14, 30, 20) })); },
      });
      const dirEntry = (path) => ({
        isFile: false, isDirectory: true, name: path.split('/').pop(), fullPath: `/${path}`,
        createReader() {
          const names = new Set(Object.keys(files).filter((p) => p.startsWith(`${path}/`)).map((p) => p.slice(path.length + 1).split('/')[0]));
          const children = [...names].map((n) => (`${path}/${n}` in files ? fileEntry(`${path}/${n}`) : dirEntry(`${path}/${n}`)));
          return { readEntries(ok) { ok(children.splice(0, 1)); } };
        },
      });
      const transfer = { items: [{ kind: 'file', webkitGetAsEntry: () => dirEntry('work') }], files: [] };
      const drop = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(drop, 'dataTransfer', { value: transfer });
      zone.dispatchEvent(drop);
    }, files);
    await page.waitForFunction(() => document.querySelectorAll('a[data-status]').length >= 3 || document.getElementById('save-note').textContent, { timeout: 60000 });
    assert.equal(await page.$eval('#save-note', (p) => p.textContent), '');
    assert.deepEqual((await resultPaths(page)).sort(), [['work/a/alice29.ZOV', 'ok'], ['work/b/c/prog.ZOV', 'ok'], ['work/empty.ZOV', 'ok']]);
    await page.click('[data-action="save-all"]');
    await page.waitForFunction(() => /Saved/.test(document.getElementById('save-note').textContent), { timeout: 30000 });
    assert.equal(await page.$eval('#save-note', (p) => p.textContent), 'Saved 3 files, with their folders, into the folder picked.');
    const written = await page.evaluate(async () => Object.fromEntries(await Promise.all(Object.entries(window.written).map(async ([p, b]) => {
      const bytes = new Uint8Array(await b.arrayBuffer());
      let s = '';
      for (const x of bytes) s += String.fromCharCode(x);
      return [p, btoa(s)];
    }))));
    assert.deepEqual(Object.keys(written).sort(), ['work/a/alice29.ZOV', 'work/b/c/prog.ZOV', 'work/empty.ZOV']);
    assertSameBytes(Buffer.from(written['work/a/alice29.ZOV'], 'base64'), golden('alice29.ZOV'), 'alice29.ZOV');
    assertSameBytes(Buffer.from(written['work/b/c/prog.ZOV'], 'base64'), golden('prog.ZOV'), 'prog.ZOV');
    assertNoRequestLeft(session);
  });
});

describe('cancel', () => {
  let page;
  const workers = () => page.workers().length;

  test('a running job ends its worker at once and offers nothing; a queue is cancelled as a whole', async () => {
    const dir = tempDir('cancel');
    writeFileSync(join(dir, 'big.bin'), randomBytes(8 << 20, 7));
    const session = await openPage(browser);
    page = session.page;
    await (await page.$('#plain-files')).uploadFile(join(dir, 'big.bin'));
    await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')) > 0, { timeout: 30000, polling: 20 });
    assert.equal(workers(), 1);
    const asked = performance.now();
    await page.click('#results [data-action="cancel"]');
    await page.waitForSelector('a[data-status="cancelled"]', { timeout: 5000 });
    // Chromium ends a worker that is busy in WebAssembly only about a second
    // after terminate(); the compressor, suspended through JSPI, returns to
    // the event loop often enough to end at once.
    while (workers() > 0 && performance.now() - asked < 3000) await new Promise((r) => setTimeout(r, 5));
    assert.ok(performance.now() - asked < 500, `the compressing worker ran ${(performance.now() - asked).toFixed(0)} ms after cancel`);
    const card = await page.$eval('#results > li', (li) => ({ href: li.querySelector('a').getAttribute('href'), text: li.textContent, cancel: !!li.querySelector('[data-action="cancel"]') }));
    assert.equal(card.href, null);
    assert.equal(card.cancel, false);
    assert.match(card.text, /Cancelled\..*nothing to save/);

    // A restore returns to its event loop between steps: its worker ends within a step.
    writeFileSync(join(dir, 'noise.bin'), randomBytes(2 << 20, 8));
    assert.equal(spawnSync(join(NATIVE, 'zov'), ['noise.bin'], { cwd: dir, stdio: 'ignore' }).status, 0);
    await (await page.$('#zov-files')).uploadFile(join(dir, 'noise.ZOV'));
    await page.waitForFunction(() => Number(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')) > 0, { timeout: 30000, polling: 20 });
    const restoring = performance.now();
    await page.click('#results [data-action="cancel"]');
    while (workers() > 0 && performance.now() - restoring < 3000) await new Promise((r) => setTimeout(r, 5));
    assert.ok(performance.now() - restoring < 500, `the restoring worker ran ${(performance.now() - restoring).toFixed(0)} ms after cancel`);

    const names = ['q1.bin', 'q2.bin', 'q3.bin', 'q4.bin', 'q5.bin', 'q6.bin', 'q7.bin'];
    names.forEach((n, i) => writeFileSync(join(dir, n), randomBytes(2 << 20, 20 + i)));
    await (await page.$('#plain-files')).uploadFile(...names.map((n) => join(dir, n)));
    const all = '[data-action="cancel-all"]';
    assert.equal(await page.$eval(all, (b) => !b.hidden && b.textContent), 'Cancel all 7 unfinished');
    await page.click(all);
    await page.waitForFunction(() => document.querySelectorAll('a[data-status="cancelled"]').length >= 9, { timeout: 5000 });
    const cancelled = performance.now();
    while (workers() > 0 && performance.now() - cancelled < 3000) await new Promise((r) => setTimeout(r, 10));
    assert.equal(workers(), 0, 'a worker still runs');
    assert.equal(await page.$eval(all, (b) => b.hidden), true);
    assert.deepEqual((await resultPaths(page)).map(([, status]) => status), Array(9).fill('cancelled'));
    assertNoRequestLeft(session);
  });
});

describe('one copy of each message', () => {
  test('no file of the page holds a message of the programs or a status number: the page shows the library\'s table', async () => {
    const table = readFileSync(join(ROOT, 'src', 'common', 'status.cpp'), 'utf8');
    const messages = [...table.matchAll(/\{Message::(\w+), "\w+", "([^"]*)"\}/g)].map(([, name, text]) => [name, text.trim()]);
    assert.ok(messages.length >= 16, `${messages.length} messages found in the library's table`);
    for (const file of readdirSync(join(WEB, 'src'))) {
      const text = readFileSync(join(WEB, 'src', file), 'utf8');
      for (const [name, message] of messages) assert.ok(!text.includes(message), `web/src/${file} holds the text of ${name}: ${message}`);
      assert.doesNotMatch(text, /case [0-4]:/, `web/src/${file} numbers the statuses`);
    }
    // What the page shows comes from the table: each refusal's text.
    const session = await openPage(browser);
    const dir = tempDir('messages');
    writeFileSync(join(dir, 'x.ZOV'), 'not compressed');
    const [r] = await submit(session, 'zov-files', [join(dir, 'x.ZOV')]);
    assert.equal(r.message, Object.fromEntries(messages).notZovFile);
  });
});

describe('use', () => {
  test('served by a static server the page works the same and asks for nothing but itself', async () => {
    const html = readFileSync(join(WEB, 'dist', 'index.html'));
    const server = createServer((req, res) => {
      res.writeHead(req.url === '/index.html' ? 200 : 404, { 'Content-Type': 'text/html' });
      res.end(req.url === '/index.html' ? html : '');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      const address = `http://127.0.0.1:${server.address().port}/index.html`;
      const session = await openPage(browser, { url: address });
      const [r] = await submit(session, 'zov-files', [join(GOLDEN, 'alice29.ZOV')]);
      assert.equal(r.status, 'ok', r.text);
      assertSameBytes((await download(session, r.name)).bytes, readFileSync(join(INPUTS, 'alice29.txt')), 'restored');
      assert.deepEqual(session.requests.filter((url) => !/^(blob|data):/.test(url)), [address]);
    } finally {
      server.close();
    }
  });


  test('on a phone-sized screen a dropped file is restored, nothing is wider than the screen, and the keyboard reaches inputs and results', async () => {
    const session = await openPage(browser, { viewport: { width: 360, height: 740, isMobile: true, hasTouch: true } });
    const { page } = session;
    await submit(session, 'zov-files', [join(GOLDEN, 'alice29.ZOV'), join(GOLDEN, 'paper-100k.ZOV')]);
    const dir = tempDir('phone');
    writeFileSync(join(dir, 'notes.ZOV'), 'not compressed');
    await submit(session, 'zov-files', [join(dir, 'notes.ZOV')]);
    // The newest result lies below both zones, and is in view without a scroll of the person's.
    const place = await page.$eval('#results > li', (li) => {
      const r = li.getBoundingClientRect();
      const zone = document.getElementById('compress-zone').getBoundingClientRect();
      return { top: r.top, height: window.innerHeight, below: r.top >= zone.bottom };
    });
    assert.ok(place.below && place.top >= 0 && place.top < place.height - 60, JSON.stringify(place));
    // A file dropped on the zone of restoring is restored.
    const prog = readFileSync(join(GOLDEN, 'prog.ZOV')).toString('base64');
    await page.$eval('#restore-zone', (zone, base64) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], 'dropped.ZOV'));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, prog);
    await page.waitForSelector('a[data-name="dropped.H"][data-status="ok"]', { timeout: 30000 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${overflow} px wider than the screen`);
    await page.screenshot({ path: join(WEB, 'dist', 'screenshot-phone.png'), fullPage: true });

    const reached = new Set();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.dataset.name || ''));
    }
    for (const want of ['zov-files', 'plain-files', 'alice29.TXT', 'paper-100k.PDF']) {
      assert.ok(reached.has(want), `Tab never reaches ${want}: ${[...reached].join(', ')}`);
    }
    assertNoRequestLeft(session);
  });
});
