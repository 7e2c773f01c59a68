// The page: picks and drops files and folders, runs each file in its own
// worker, shows the outcome and saves the results one by one or all at once.
// The worker's source (module and worker script) waits in the
// <script id="worker-source"> element as text; the zip writer (fflate) is
// loaded before this script.
'use strict';

const UNREADABLE = 'The browser could not read this file. It may have been moved, changed or deleted after it was picked.';

// What each refusal or failure means, by the name of its message in the
// library's table (and two of the page's own); the worker hands over the
// program's own text with it.
const EXPLANATIONS = {
  noZovFile:
    'The file does not start with the two bytes 91 4A (hexadecimal) of a ZOV file, and its name does not say it ' +
    'is one either: it is not a compressed file. To make a .ZOV file of it, use Compress.',
  cannotOpen: UNREADABLE,
  fileOpenError: UNREADABLE,
  cannotReadInput: 'The file holds fewer than 2 bytes: there is nothing compressed in it.',
  notZovFile:
    'A ZOV file starts with the two bytes 91 4A (hexadecimal); this one does not. It was made by another ' +
    'program, or it is not a compressed file at all.',
  cannotReadInfo: 'The file starts like a ZOV file but ends inside its 12-byte header: it has been cut short.',
  unsafeName:
    'The extension stored in the file holds a slash or a control character, which could put the restored ' +
    'file in another folder or give it a name that cannot be typed. Nothing was restored.',
  badInputFile:
    'The compressed data ran out before its end mark: the file was cut short or damaged. The bytes restored ' +
    'up to that point are offered below, marked incomplete; what came after the damage cannot be recovered.',
  readError: 'The browser failed to read the file part way through (it may have changed on disk). Nothing was kept.',
  writeError: 'The browser could not hold the result in memory. Nothing was kept.',
  recompress:
    'The name has .ZOV after its first dot, so it already is a compressed file; zov does not compress it again.',
  noWebAssembly: 'The page needs WebAssembly and Web Workers, which this browser lacks.',
  internal: 'This is a fault of the page, not of the file; the detail below says where. Nothing was kept.',
};

const memoryLimitMiB = Number((location.hash.match(/memory=(\d+)/) || [])[1]) || 0;

// The message of a memory shortage, explained: what
// ran short, and whether the page's own ceiling (#memory= in its address)
// was the cause.
function memoryExplanation(kind) {
  const what = kind === 'restore' ? 'The model that rebuilds this file' : 'The model that compresses this file';
  const kept = kind === 'restore'
    ? 'The bytes restored so far are offered below, marked incomplete.'
    : 'What was written so far is offered below, but it is incomplete and restores only the start of the file.';
  if (memoryLimitMiB) {
    return `${what} needs more memory than the page may use: its address ends in #memory=${memoryLimitMiB}, ` +
      `which holds it to ${memoryLimitMiB} MiB. ${kept} Open the page without #memory= to let it use up to 2 GiB.`;
  }
  const other = kind === 'restore' ? 'or the program voz, can restore the whole file.' : 'or the program zov, can compress it.';
  return `${what} needs more memory than this browser gives the page (at most 2 GiB, often much less on a phone). ` +
    `${kept} A browser on a computer with more memory, ${other}`;
}

const ATTRIBUTE_NAMES = [[0x01, 'read-only'], [0x02, 'hidden'], [0x04, 'system'], [0x20, 'archive']];
const pad = (n, w = 2) => String(n).padStart(w, '0');
const count = (n) => Math.round(n).toLocaleString('en-US');

// The fields of the date and time words.
function dosFields(date, time) {
  return {
    year: 1980 + (date >> 9), month: (date >> 5) & 15, day: date & 31,
    hour: time >> 11, minute: (time >> 5) & 63, second: (time & 31) * 2,
  };
}

// The words as "YYYY-MM-DD hh:mm:ss", with a note when they name no moment
// (`valid`, from the core's check).
function dosDateText(date, time, valid) {
  const f = dosFields(date, time);
  const text = `${f.year}-${pad(f.month)}-${pad(f.day)} ${pad(f.hour)}:${pad(f.minute)}:${pad(f.second)}`;
  return valid ? text : `${text} (not a valid date and time)`;
}

function attributeText(attributes) {
  const names = ATTRIBUTE_NAMES.filter(([bit]) => attributes & bit).map(([, name]) => name);
  const other = attributes & ~0x27;
  if (other) names.push(`other bits 0x${other.toString(16).toUpperCase()}`);
  return names.length ? names.join(', ') : 'none';
}

function headerFacts(kind, header) {
  if (!header) return [];
  const facts = [
    ['Date and time', dosDateText(header.date, header.time, header.stampValid) + ' (as stored; local time of the machine that made it)'],
    ['Attributes', attributeText(header.attributes)],
  ];
  if (kind === 'restore') {
    facts.push(['Small alphabet', header.countLimit === 15 ? 'yes: at most 100 distinct byte values (count limit 15)'
      : 'no (count limit 255)']);
    if (header.attributes & 0x01) facts.push(['Note', 'the file was read-only; a download cannot carry that, so set it yourself if it matters']);
  }
  return facts;
}

// "152,089 -> 44,520 bytes (70.7 % saved)" and its kin: the sizes before and
// after, and in plain words what the compression did.
function sizeText(kind, plain, compressed) {
  const [from, to] = kind === 'restore' ? [compressed, plain] : [plain, compressed];
  const sizes = `${count(from)} -> ${count(to)} bytes`;
  if (plain === 0) return `${sizes} (the file is empty; a .ZOV file of it holds its header and end mark)`;
  const change = ((plain - compressed) / plain) * 100;
  const percent = `${Math.abs(change).toFixed(1)} %`;
  if (compressed <= plain) return kind === 'restore' ? `${sizes} (the .ZOV file saved ${percent})` : `${sizes} (${percent} saved)`;
  return kind === 'restore'
    ? `${sizes} (the .ZOV file was ${percent} larger than what it holds: this data did not compress)`
    : `${sizes} (the data grew by ${percent}: it does not compress, so keep the original instead)`;
}

// What an unfinished run reached: the figures of its last progress line.
function stoppedText(kind, [first, second], total) {
  return kind === 'restore'
    ? `Stopped at byte ${count(first)} of ${count(total)} of the .ZOV file, with ${count(second)} bytes restored`
    : `Stopped after ${count(first)} of ${count(total)} bytes, with ${count(second)} bytes of .ZOV file written`;
}

function unitOf(total) {
  if (total >= 1e6) return [1e6, 'MB'];
  if (total >= 1e3) return [1e3, 'kB'];
  return [1, 'bytes'];
}

function durationText(seconds) {
  const s = Math.max(1, Math.round(seconds));
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

// "61 % - 12.3 of 20.1 MB - 4 s left"; the time left once a second has
// passed or a tenth is done.
function progressText(done, total, elapsed) {
  const fraction = total > 0 ? Math.min(1, done / total) : 0;
  const [unit, name] = unitOf(total);
  const digits = unit === 1 ? 0 : 1;
  let text = `${Math.floor(fraction * 100)} % - ${(done / unit).toFixed(digits)} of ${(total / unit).toFixed(digits)} ${name}`;
  if (fraction > 0 && (elapsed >= 1 || fraction >= 0.1)) text += ` - ${durationText((elapsed * (1 - fraction)) / fraction)} left`;
  return text;
}

function element(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') e.textContent = v;
    else if (k.startsWith('data-') || k === 'download' || k === 'role' || k.startsWith('aria-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
}

const workerUrl = URL.createObjectURL(
  new Blob([document.getElementById('worker-source').textContent], { type: 'text/javascript' }));
const parallel = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
const queue = [];
const jobs = [];
let running = 0;
const saveAll = document.querySelector('[data-action="save-all"]');
const cancelAll = document.querySelector('[data-action="cancel-all"]');
const saveNote = document.getElementById('save-note');

function pump() {
  while (running < parallel && queue.length) {
    const job = queue.shift();
    running++;
    start(job);
  }
  updateButtons();
}

function setProgress(job, done, total) {
  const fraction = total > 0 ? Math.min(1, done / total) : 0;
  const text = progressText(done, total, (performance.now() - job.started) / 1000);
  job.bar.setAttribute('aria-valuenow', String(Math.floor(fraction * 100)));
  job.bar.setAttribute('aria-valuetext', text);
  job.fill.style.width = `${(fraction * 100).toFixed(1)}%`;
  job.state.textContent = `${job.kind === 'restore' ? 'Restoring' : 'Compressing'}: ${text}`;
}

function start(job) {
  const worker = new Worker(workerUrl);
  job.worker = worker;
  job.started = performance.now();
  setProgress(job, 0, job.size);
  const end = (m) => {
    worker.terminate();
    job.worker = null;
    running--;
    show(job, m);
    pump();
  };
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') setProgress(job, m.done, m.total);
    else end(m);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    end({ outcome: 'refused', code: 'noWebAssembly', message: 'This browser cannot run the decoder.', failure: event.message });
  };
  worker.postMessage({ kind: job.kind, file: job.file, size: job.size, memoryLimitMiB });
}

// Ends a job that waits or runs: its worker stops at once and nothing is
// kept.
function cancel(job) {
  if (job.done) return;
  const waiting = queue.indexOf(job);
  if (waiting >= 0) queue.splice(waiting, 1);
  if (job.worker) {
    job.worker.terminate();
    job.worker = null;
    running--;
  }
  show(job, { outcome: 'cancelled' });
  pump();
}

const STATES = { ok: 'Done.', damaged: 'Incomplete.', refused: 'Refused.', cancelled: 'Cancelled.' };

function show(job, m) {
  const { item, state } = job;
  job.done = true;
  job.bar.remove();
  job.cancelButton.remove();
  const name = m.name || job.file.name;
  job.path = job.dir + name;
  const link = element('a', { download: name, 'data-name': name, 'data-path': job.path, 'data-status': m.outcome });
  if (m.message) link.setAttribute('data-message', m.message);
  if (m.status) link.setAttribute('data-core-status', m.status);
  if (m.blob) {
    job.blob = m.blob;
    job.complete = m.outcome === 'ok';
    job.header = m.header;
    link.href = URL.createObjectURL(m.blob);
    link.textContent = m.outcome === 'ok' ? `Save ${name}` : `Save ${name} (INCOMPLETE)`;
    link.append(element('span', { className: 'size', text: ` ${count(m.blob.size)} bytes` }));
  } else {
    link.textContent = m.outcome === 'cancelled' ? `${name}: cancelled, nothing to save` : `${name}: nothing to save`;
    link.setAttribute('aria-disabled', 'true');
  }
  state.textContent = STATES[m.outcome];
  item.classList.add(m.outcome);
  if (m.message) {
    const why = m.code === 'outOfMemory' ? memoryExplanation(job.kind) : EXPLANATIONS[m.code] || '';
    item.append(element('p', { className: 'message' }, [element('code', { text: m.message }), ' ', why]));
    if (m.failure) item.append(element('p', { className: 'detail', text: m.failure }));
  }
  if (m.figures && m.outcome === 'ok') {
    const [plain, compressed] = job.kind === 'restore' ? [m.blob.size, job.size] : [job.size, m.blob.size];
    item.append(element('p', { className: 'figures', text: sizeText(job.kind, plain, compressed) }));
  } else if (m.figures && m.outcome === 'damaged') {
    item.append(element('p', { className: 'figures', text: stoppedText(job.kind, m.figures, job.size) }));
  }
  const facts = headerFacts(job.kind, m.header);
  if (m.seconds) link.setAttribute('data-seconds', `${m.seconds.start.toFixed(3)} ${m.seconds.run.toFixed(3)}`);
  link.setAttribute('data-wall', ((performance.now() - job.added) / 1000).toFixed(3));
  if (facts.length) {
    item.append(element('dl', {}, facts.flatMap(([k, v]) => [element('dt', { text: k }), element('dd', { text: v })])));
  }
  item.append(link);
  updateButtons();
}

// The results that Save all writes: the complete ones.
const savable = () => jobs.filter((j) => j.complete);

function updateButtons() {
  const ready = savable().length;
  saveAll.hidden = ready < 2;
  saveAll.textContent = `Save all ${ready} results`;
  const open = jobs.filter((j) => !j.done).length;
  cancelAll.hidden = open < 2;
  cancelAll.textContent = `Cancel all ${open} unfinished`;
}

function add(kind, entries) {
  const list = document.getElementById('results');
  let newest = null;
  for (const { file, dir } of entries) {
    const bar = element('div', {
      className: 'bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0',
      'aria-valuetext': 'waiting', 'aria-label': `Progress of ${dir}${file.name}`,
    });
    const fill = element('div', { className: 'fill' });
    bar.append(fill);
    const state = element('span', { className: 'state', text: 'Waiting…' });
    const cancelButton = element('button', { type: 'button', className: 'cancel', 'data-action': 'cancel', text: 'Cancel' });
    const item = element('li', { className: `result ${kind}` }, [
      element('h3', { text: `${kind === 'restore' ? 'Restore' : 'Compress'} ${dir}${file.name}` }), state, bar, cancelButton,
    ]);
    // The size now: a file changed or removed before its turn then reads
    // short in the worker, whose copy of it may show the new size.
    const job = { kind, file, dir, size: file.size, item, bar, fill, state, cancelButton, added: performance.now() };
    cancelButton.addEventListener('click', () => cancel(job));
    list.prepend(item);
    queue.push(job);
    jobs.push(job);
    newest = item;
  }
  // On a narrow screen the results lie below both zones: the newest comes
  // into view.
  if (newest) newest.scrollIntoView({ block: 'nearest' });
  pump();
}

// The folder part of a picked file's path within the folder picked
// ("disk/docs/" for disk/docs/A.ZOV), '' for a file picked alone.
function folderOf(file) {
  const path = file.webkitRelativePath || '';
  return path.includes('/') ? path.slice(0, path.lastIndexOf('/') + 1) : '';
}

// Every file under a dropped entry, with its folder.
async function walk(entry, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    const path = entry.fullPath.replace(/^\//, '');
    out.push({ file, dir: path.slice(0, path.length - file.name.length) });
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    const children = [];
    // A reader gives the entries a batch at a time, until an empty one.
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      children.push(...batch);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of children) await walk(child, out);
  }
}

async function dropped(transfer) {
  // The entries must be taken before the event handler returns.
  const items = Array.from(transfer.items || []).filter((i) => i.kind === 'file');
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (!entries.length || entries.some((e) => !e)) return Array.from(transfer.files).map((file) => ({ file, dir: '' }));
  const out = [];
  for (const entry of entries) await walk(entry, out);
  return out;
}

function wire(inputIds, zoneId, kind) {
  const zone = document.getElementById(zoneId);
  for (const id of inputIds) {
    const input = document.getElementById(id);
    input.addEventListener('change', () => {
      add(kind, Array.from(input.files).map((file) => ({ file, dir: folderOf(file) })));
      input.value = '';
    });
  }
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    dropped(e.dataTransfer).then((entries) => add(kind, entries), (error) => {
      saveNote.textContent = `The dropped folder could not be read: ${error.message || error}`;
    });
  });
}

// The paths of the results in their folders, each once: a second result of
// the same path (two inputs that zov names alike) gets " (2)" before its
// extension.
function uniquePaths(list) {
  const seen = new Set();
  return list.map((job) => {
    let path = job.path;
    for (let n = 2; seen.has(path.toLowerCase()); n++) {
      const dot = job.path.lastIndexOf('.');
      const cut = dot > job.path.lastIndexOf('/') ? dot : job.path.length;
      path = `${job.path.slice(0, cut)} (${n})${job.path.slice(cut)}`;
    }
    seen.add(path.toLowerCase());
    return { job, path };
  });
}

// A result's time in the zip: the stored date of a restored file, the
// input's last-modified time for a .ZOV file.
function zipTime(job) {
  if (job.kind === 'compress') return new Date(job.file.lastModified);
  const h = job.header;
  if (h && h.stampValid) {
    const f = dosFields(h.date, h.time);
    return new Date(f.year, f.month - 1, f.day, f.hour, f.minute, f.second);
  }
  return new Date(1980, 0, 1);
}

// One .zip of the results, stored as they are (a .ZOV file does not shrink
// again, and storing is fast).
async function zipOf(entries) {
  const chunks = [];
  let failure = null;
  const zip = new fflate.Zip((error, chunk) => {
    if (error) failure = error;
    else chunks.push(chunk);
  });
  for (const { job, path } of entries) {
    const file = new fflate.ZipPassThrough(path);
    file.mtime = zipTime(job);
    zip.add(file);
    file.push(new Uint8Array(await job.blob.arrayBuffer()), true);
  }
  zip.end();
  if (failure) throw failure;
  return new Blob(chunks, { type: 'application/zip' });
}

// The name of the .zip: the one folder every result lies in, else a
// general one.
function zipName(entries) {
  const tops = new Set(entries.map(({ path }) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '')));
  const [top] = tops;
  return tops.size === 1 && top ? `${top}.zip` : 'zov-results.zip';
}

async function saveIntoFolder(entries) {
  let root;
  try {
    root = await window.showDirectoryPicker({ mode: 'readwrite', id: 'zov-results' });
  } catch (e) {
    if (e.name === 'AbortError') return 'Nothing was saved: no folder was picked.';
    throw e;
  }
  for (const { job, path } of entries) {
    const parts = path.split('/');
    let dir = root;
    for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
    const handle = await dir.getFileHandle(parts[parts.length - 1], { create: true });
    const writable = await handle.createWritable();
    await writable.write(job.blob);
    await writable.close();
  }
  return `Saved ${entries.length} files, with their folders, into the folder ${root.name}.`;
}

async function saveAllResults() {
  const entries = uniquePaths(savable());
  const incomplete = jobs.filter((j) => j.blob && !j.complete).length;
  const left = incomplete ? ` ${incomplete} incomplete ${incomplete === 1 ? 'result was' : 'results were'} left out; save ${incomplete === 1 ? 'it' : 'them'} one by one.` : '';
  saveAll.disabled = true;
  try {
    if (typeof window.showDirectoryPicker === 'function') {
      saveNote.textContent = (await saveIntoFolder(entries)) + left;
      return;
    }
    saveNote.textContent = `Making one .zip of ${entries.length} files…`;
    const blob = await zipOf(entries);
    const name = zipName(entries);
    const link = element('a', { download: name, href: URL.createObjectURL(blob), 'data-zip': name });
    document.body.append(link);
    link.click();
    link.remove();
    saveNote.textContent = `Saved ${entries.length} files, with their folders, as ${name} (${count(blob.size)} bytes).${left}`;
  } catch (e) {
    saveNote.textContent = `Save all failed: ${e.message || e}`;
  } finally {
    saveAll.disabled = false;
  }
}

wire(['zov-files', 'zov-folder'], 'restore-zone', 'restore');
wire(['plain-files', 'plain-folder'], 'compress-zone', 'compress');
saveAll.addEventListener('click', saveAllResults);
// The waiting jobs first, so that none starts as a running one ends.
cancelAll.addEventListener('click', () => {
  for (const job of [...queue, ...jobs.filter((j) => j.worker)]) cancel(job);
});
// A file dropped beside the zones is not opened by the browser in place of the page.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
document.getElementById('timezone').textContent = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
