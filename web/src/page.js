// The page: picks and drops files, runs each in its own worker, shows the
// outcome. The worker's source (module and worker script) waits in the
// <script id="worker-source"> element as text.
'use strict';

const UNREADABLE = 'The browser could not read this file. It may have been moved, changed or deleted after it was picked.';

const EXPLANATIONS = {
  'No ZOV file specified.':
    'Only a name whose first dot is followed by ZOV (in any letter case, as in DATA.ZOV) is taken for a ' +
    'compressed file, as the program voz does. Rename the file so and pick it again.',
  'Cannot open': UNREADABLE,
  'Cannot read from inputfile.': 'The file holds fewer than 2 bytes: there is nothing compressed in it.',
  'This is not a valid ZOV file.':
    'A ZOV file starts with the two bytes 91 4A (hexadecimal); this one does not. It was made by another ' +
    'program, or it is not a compressed file at all.',
  'Cannot read file info.':
    'The file starts like a ZOV file but ends inside its 12-byte header: it has been cut short.',
  'Unsafe file name in ZOV file.':
    'The extension stored in the file holds a slash or a control character, which could put the restored ' +
    'file in another folder or give it a name that cannot be typed. Nothing was restored.',
  'Bad input file':
    'The compressed data ran out before its end mark: the file was cut short or damaged. The bytes restored ' +
    'up to that point are offered below, marked incomplete; what came after the damage cannot be recovered.',
  'Read error on input file.':
    'The browser failed to read the file part way through (it may have changed on disk). Nothing was kept.',
  'Write error on output file.': 'The browser could not hold the result in memory. Nothing was kept.',
  'Not smart to re-compress ZOV file.':
    'The name has .ZOV after its first dot, so it already is a compressed file; zov does not compress it again.',
  'File open error': UNREADABLE,
  'This browser cannot run the decoder.': 'The page needs WebAssembly and Web Workers, which this browser lacks.',
  'The page stopped on an internal error.':
    'This is a fault of the page, not of the file; the detail below says where. Nothing was kept.',
};

const MAE_EXPLANATION = {
  restore:
    'MAE: the model that rebuilds this file needs more memory than this browser gives the page (at most 2 GiB, ' +
    'often much less on a phone). The bytes restored so far are offered below, marked incomplete. A browser ' +
    'on a computer with more memory, or the program voz, can restore the whole file.',
  compress:
    'MAE: the model that compresses this file needs more memory than this browser gives the page (at most ' +
    '2 GiB, often much less on a phone). What was written so far is offered below, but it is incomplete and ' +
    'restores only the start of the file.',
};

const ATTRIBUTE_NAMES = [[0x01, 'read-only'], [0x02, 'hidden'], [0x04, 'system'], [0x20, 'archive']];
const pad = (n, w = 2) => String(n).padStart(w, '0');

// The words as "YYYY-MM-DD hh:mm:ss", with a note when they name no moment
// (`valid`, from the core's check).
function dosDateText(date, time, valid) {
  const year = 1980 + (date >> 9);
  const month = (date >> 5) & 15;
  const day = date & 31;
  const hour = time >> 11;
  const minute = (time >> 5) & 63;
  const second = (time & 31) * 2;
  const text = `${year}-${pad(month)}-${pad(day)} ${pad(hour)}:${pad(minute)}:${pad(second)}`;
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

const memoryLimitMiB = Number((location.hash.match(/memory=(\d+)/) || [])[1]) || 0;
const workerUrl = URL.createObjectURL(
  new Blob([document.getElementById('worker-source').textContent], { type: 'text/javascript' }));
const parallel = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
const queue = [];
let running = 0;

function pump() {
  while (running < parallel && queue.length) {
    const job = queue.shift();
    running++;
    start(job);
  }
}

function start(job) {
  const worker = new Worker(workerUrl);
  job.state.textContent = job.kind === 'restore' ? 'Restoring…' : 'Compressing…';
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') {
      job.bar.max = m.total;
      job.bar.value = m.done;
      return;
    }
    worker.terminate();
    running--;
    show(job, m);
    pump();
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    running--;
    show(job, { outcome: 'refused', message: 'This browser cannot run the decoder.', failure: event.message });
    pump();
  };
  worker.postMessage({ kind: job.kind, file: job.file, size: job.size, memoryLimitMiB });
}

function show(job, m) {
  const { item, bar, state } = job;
  bar.hidden = true;
  const name = m.name || job.file.name;
  const link = element('a', { download: name, 'data-name': name, 'data-status': m.outcome });
  if (m.message) link.setAttribute('data-message', m.message);
  if (m.blob) {
    link.href = URL.createObjectURL(m.blob);
    link.textContent = m.outcome === 'ok' ? `Save ${name}` : `Save ${name} (INCOMPLETE)`;
    link.append(element('span', { className: 'size', text: ` ${m.blob.size.toLocaleString()} bytes` }));
  } else {
    link.textContent = `${name}: nothing to save`;
    link.setAttribute('aria-disabled', 'true');
  }
  state.textContent = { ok: 'Done.', damaged: 'Incomplete.', refused: 'Refused.' }[m.outcome];
  item.classList.add(m.outcome);
  if (m.message) {
    const key = m.message.startsWith('Cannot open ') ? 'Cannot open' : m.message;
    const why = m.message === 'MAE' ? MAE_EXPLANATION[job.kind] : EXPLANATIONS[key] || '';
    item.append(element('p', { className: 'message' }, [element('code', { text: m.message }), ' ', why]));
    if (m.failure) item.append(element('p', { className: 'detail', text: m.failure }));
  }
  const facts = headerFacts(job.kind, m.header);
  if (m.figures && m.outcome !== 'refused') {
    const [first, second] = m.figures;
    facts.push(['Last progress line', job.kind === 'restore' ? `${first}-${second || 1}` : `${first}-${second}`]);
  }
  if (m.seconds) link.setAttribute('data-seconds', `${m.seconds.start.toFixed(3)} ${m.seconds.run.toFixed(3)}`);
  if (facts.length) {
    item.append(element('dl', {}, facts.flatMap(([k, v]) => [element('dt', { text: k }), element('dd', { text: v })])));
  }
  item.append(link);
}

function add(kind, files) {
  const list = document.getElementById('results');
  for (const file of files) {
    const bar = element('progress', { max: 1, value: 0, 'aria-label': `Progress of ${file.name}` });
    const state = element('span', { className: 'state', text: 'Waiting…' });
    const item = element('li', { className: `result ${kind}` }, [
      element('h3', { text: `${kind === 'restore' ? 'Restore' : 'Compress'} ${file.name}` }), state, bar,
    ]);
    list.prepend(item);
    // The size now: a file changed or removed before its turn then reads
    // short in the worker, whose copy of it may show the new size.
    queue.push({ kind, file, size: file.size, item, bar, state });
  }
  pump();
}

function wire(inputId, zoneId, kind) {
  const input = document.getElementById(inputId);
  const zone = document.getElementById(zoneId);
  input.addEventListener('change', () => {
    add(kind, Array.from(input.files));
    input.value = '';
  });
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    add(kind, Array.from(e.dataTransfer.files));
  });
}

wire('zov-files', 'restore-zone', 'restore');
wire('plain-files', 'compress-zone', 'compress');
// A file dropped beside the zones is not opened by the browser in place of the page.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
document.getElementById('timezone').textContent = Intl.DateTimeFormat().resolvedOptions().timeZone || 'local time';
