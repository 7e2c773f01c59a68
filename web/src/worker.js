// One job in a Web Worker: restore one .ZOV file or make one. The page joins
// this script to the module (createZovModule) and the module's bytes
// (ZOV_WASM_BASE64) and starts it from a Blob URL. It posts
// {type: 'progress', done, total} now and then and {type: 'done', ...} once.
'use strict';

// FileReaderSync costs about 2 ms a call whatever its size: reads of 16 MiB
// take a 32 MiB file in 40 ms, reads of 1 MiB in 115 ms.
const READ_CHUNK = 16 << 20;
// A file to compress is read twice (the survey of its byte values, then the
// coding); up to this size the pieces of the first pass are kept for the
// second.
const KEEP_LIMIT = 128 << 20;
const BLOB_PART = 16 << 20;
const FIRST_BUFFER = 1 << 16;
const WASM_PAGE = 65536;
const INITIAL_PAGES = 256;  // 16 MiB, the module's INITIAL_MEMORY
const MAX_PAGES = 32768;  // 2 GiB, its ceiling
const HEADER_SIZE = 12;
const WARM_UP_BYTES = 1 << 16;
const WARM_UP_MAX_ROUNDS = 20;
const WARM_UP_FASTER = 0.75;
const WARM_UP_FROM = 4 << 20;

// The file, read forward in pieces with FileReaderSync; a failed or short
// read throws. With `keep`, the pieces read from its start are kept (up to
// KEEP_LIMIT bytes in all), and a pass after rewind() takes them again.
class FileInput {
  constructor(file, size = file.size, keep = false) {
    this.file = file;
    this.size = size;
    this.reader = new FileReaderSync();
    this.kept = keep && size <= KEEP_LIMIT ? [] : null;
    this.rewind();
  }
  rewind() {
    this.pos = 0;
    this.chunk = new Uint8Array(0);
    this.at = 0;
    this.replayed = 0;
  }
  next() {
    if (this.kept && this.replayed < this.kept.length) {
      const piece = this.kept[this.replayed++];
      this.pos += piece.length;
      return piece;
    }
    const end = Math.min(this.size, this.pos + READ_CHUNK);
    const chunk = new Uint8Array(this.reader.readAsArrayBuffer(this.file.slice(this.pos, end)));
    // `size` is the one the file had when it was picked; a file removed or
    // cut since reads short, without an error of its own.
    if (chunk.length !== end - this.pos) throw new Error('the file changed after it was picked');
    this.pos = end;
    if (this.kept && chunk.length) {
      this.kept.push(chunk);
      this.replayed++;
    }
    return chunk;
  }
  // Up to `capacity` bytes; an empty array at the end.
  take(capacity) {
    if (this.at === this.chunk.length) {
      this.chunk = this.next();
      this.at = 0;
    }
    const n = Math.min(capacity, this.chunk.length - this.at);
    const piece = this.chunk.subarray(this.at, this.at + n);
    this.at += n;
    return piece;
  }
}

// The bytes the core writes, gathered in one buffer that a Blob copies a
// part at a time (a Blob takes a copy of the bytes it is made from).
class BlobOutput {
  constructor() {
    this.parts = [];
    this.buffer = new Uint8Array(FIRST_BUFFER);
    this.used = 0;
    this.size = 0;
  }
  put(bytes) {
    let from = 0;
    while (from < bytes.length) {
      if (this.used === this.buffer.length) {
        if (this.buffer.length < BLOB_PART) {
          const larger = new Uint8Array(Math.min(BLOB_PART, this.buffer.length * 4));
          larger.set(this.buffer);
          this.buffer = larger;
        } else {
          this.seal();
        }
      }
      const n = Math.min(bytes.length - from, this.buffer.length - this.used);
      this.buffer.set(bytes.subarray(from, from + n), this.used);
      this.used += n;
      from += n;
    }
    this.size += bytes.length;
  }
  seal() {
    if (this.used) this.parts.push(new Blob([this.buffer.subarray(0, this.used)]));
    this.used = 0;
  }
  blob() {
    this.seal();
    return new Blob(this.parts, { type: 'application/octet-stream' });
  }
}

// MS-DOS date and time words of a moment in this browser's time zone, the
// seconds halved, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58
// (an invalid moment gives the first).
function dosStamp(mod, milliseconds) {
  const t = new Date(Math.floor(milliseconds / 1000) * 1000);
  const words = mod._zwDosStamp(t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(), t.getMinutes(),
    t.getSeconds()) >>> 0;
  return { date: words & 0xFFFF, time: words >>> 16 };
}

// Where the browser can suspend WebAssembly (JSPI), the progress call may
// return a promise: the compressor then waits while the worker goes back to
// its event loop, where a cancel ends it at once. The module's script names
// the import of the progress call and the export of the compressor only in
// its code, so they are found there.
const canSuspend = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

async function loadModule(memoryLimitMiB) {
  const wanted = memoryLimitMiB ? Math.ceil((memoryLimitMiB * 1048576) / WASM_PAGE) : MAX_PAGES;
  const pages = Math.max(INITIAL_PAGES, Math.min(MAX_PAGES, wanted));
  const binary = Uint8Array.from(atob(ZOV_WASM_BASE64), (c) => c.charCodeAt(0));
  const arg = {
    wasmBinary: binary,
    wasmMemory: new WebAssembly.Memory({ initial: INITIAL_PAGES, maximum: pages }),
    print: () => {},
    printErr: () => {},
  };
  if (canSuspend) {
    arg.instantiateWasm = (imports, done) => {
      for (const env of Object.values(imports)) {
        for (const [key, f] of Object.entries(env)) {
          if (typeof f === 'function' && /Module\.zwProgress\(/.test(String(f))) {
            env[key] = new WebAssembly.Suspending((first, second) => arg.zwProgress(first, second));
          }
        }
      }
      WebAssembly.instantiate(binary, imports).then(({ instance, module }) => done(instance, module));
      return {};
    };
  }
  const mod = await createZovModule(arg);
  // The two calls that report progress, each giving a promise of its
  // result, or the result.
  const suspendable = (name) => {
    const exported = canSuspend && String(mod[name]).match(/\["asm"\]\["(\w+)"\]/);
    return exported ? WebAssembly.promising(mod.asm[exported[1]]) : mod[name];
  };
  mod.compressInSteps = suspendable('_zwCompress');
  mod.restoreStep = suspendable('_zwRestoreStep');
  return mod;
}

// Connects the module's reads, writes and progress calls to a file and a Blob.
function connect(mod, input, output, total, post = postMessage, yielding = false) {
  let lastPost = 0;
  mod.zwRead = (ptr, capacity) => {
    try {
      const piece = input.take(capacity);
      mod.HEAPU8.set(piece, ptr);
      return piece.length;
    } catch (e) {
      return -1;
    }
  };
  mod.zwRewind = () => {
    input.rewind();
    return true;
  };
  mod.zwWrite = (ptr, size) => {
    try {
      output.put(mod.HEAPU8.subarray(ptr, ptr + size));
      return true;
    } catch (e) {
      return false;
    }
  };
  let lastYield = performance.now();
  mod.zwProgress = (first) => {
    const now = performance.now();
    if (now - lastPost >= 50) {
      lastPost = now;
      post({ type: 'progress', done: first, total });
    }
    if (yielding && now - lastYield >= YIELD_EVERY) {
      lastYield = now;
      return toEventLoop();
    }
    return undefined;
  };
}

// A NUL-terminated UTF-8 copy of `text` in the module's memory, with `extra`
// spare bytes after it.
function cString(mod, text, extra) {
  const size = mod.lengthBytesUTF8(text) + 1 + extra;
  const ptr = mod._malloc(size);
  mod.stringToUTF8(text, ptr, size);
  return ptr;
}

// Code page 437 for the bytes 0x80 to 0xFF of a stored extension: the
// characters an MS-DOS machine showed for them.
const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

function dosText(bytes) {
  let s = '';
  for (const b of bytes) s += b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80];
  return s;
}

// The bytes restored in one step: the worker returns to its event loop
// between steps (a cancel then ends it at once), a few hundred times a
// second at most.
const FIRST_STEP = 1 << 16;
const LAST_STEP = 1 << 20;
// How often a compressor that can be suspended goes back to the event loop.
const YIELD_EVERY = 25;

function toEventLoop() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
}

// The browser first runs WebAssembly through a quick compiler and moves a
// function to optimised code for its next call once it has run for a while.
// The compressor's loop is one long call, so a large file would run in the
// slow code from start to end, at about half the speed. A few runs of the
// loop over the file's first bytes have it optimised first; they take a few
// tens of milliseconds, spent only where the file is large. (A restore goes
// in steps, each a call of its own.)
async function warmUp(mod, file, size) {
  if (size < WARM_UP_FROM) return;
  const namePtr = cString(mod, file.name, 0);
  const sample = file.slice(0, WARM_UP_BYTES);
  const round = async () => {
    const started = performance.now();
    connect(mod, new FileInput(sample), new BlobOutput(), sample.size, () => {});
    await mod.compressInSteps(namePtr, 0, 0, 0x20, sample.size);
    return performance.now() - started;
  };
  // The optimised code arrives from a compiler thread, later on a busy
  // machine: the rounds go on until one runs clearly faster than the first.
  const first = await round();
  const times = [first];
  for (let n = 1; n < WARM_UP_MAX_ROUNDS; n++) {
    times.push(await round());
    if (times[n] < first * WARM_UP_FASTER) break;
  }
  mod._free(namePtr);
}

// The programs' messages by name, from the library's table in the module.
function messagesOf(mod) {
  const table = {};
  for (let i = 0; i < mod._zwMessageCount(); i++) {
    table[i] = { name: mod.UTF8ToString(mod._zwMessageName(i)), text: mod.UTF8ToString(mod._zwMessageText(i)) };
    table[table[i].name] = table[i];
  }
  return table;
}

// A refusal: nothing to save. `code` names the message for the page's
// explanations; `message` is the program's own text.
const refusal = (entry, extra, after = '') => ({ type: 'done', outcome: 'refused', code: entry.name, message: entry.text + after, ...extra });

async function restore(mod, messages, file, size) {
  const namePtr = cString(mod, file.name, 8);
  const input = new FileInput(file, size);
  let head;
  try {
    // The first piece read holds the whole header when the file has one.
    head = input.take(HEADER_SIZE).slice();
  } catch (e) {
    return refusal(messages.cannotOpen, {}, file.name);
  }
  const headPtr = mod._malloc(HEADER_SIZE);
  mod.HEAPU8.set(head, headPtr);
  const infoPtr = mod._malloc(16);
  const restoredPtr = mod._malloc(mod.lengthBytesUTF8(file.name) + 8);
  const refused = mod._zwReadHeader(namePtr, headPtr, head.length, infoPtr, restoredPtr);
  const words = new Uint16Array(mod.HEAPU8.buffer.slice(infoPtr, infoPtr + 8));
  const header = words[3] ? {
    date: words[0], time: words[1], stampValid: mod._zwIsValidDosStamp(words[0], words[1]) === 1,
    attributes: words[2], countLimit: words[3],
  } : null;
  if (refused >= 0) return refusal(messages[refused], { header });
  const view = new DataView(mod.HEAPU8.buffer, infoPtr, 16);
  const length = view.getUint32(8, true);
  const cut = view.getUint32(12, true);
  const nameBytes = mod.HEAPU8.slice(restoredPtr, restoredPtr + length);
  const name = new TextDecoder().decode(nameBytes.subarray(0, cut)) + dosText(nameBytes.subarray(cut));
  const output = new BlobOutput();
  connect(mod, input, output, size);
  mod._zwRestoreStart(header.countLimit, size);
  // Small steps first, while the browser makes the optimised code.
  for (let step = FIRST_STEP; await mod.restoreStep(step); step = Math.min(step * 2, LAST_STEP)) await toEventLoop();
  return finished(mod, messages, mod._zwRestoreEnd(), output, { name, header });
}

async function compress(mod, messages, file, size) {
  const namePtr = cString(mod, file.name, 8);
  const refused = mod._zwCompressRefusal(namePtr);
  if (refused >= 0) return refusal(messages[refused]);
  const input = new FileInput(file, size, true);
  try {
    input.take(0);
  } catch (e) {
    return refusal(messages.fileOpenError);
  }
  input.rewind();
  const outPtr = mod._malloc(mod.lengthBytesUTF8(file.name) + 8);
  const length = mod._zwCompressedName(namePtr, outPtr);
  const name = new TextDecoder().decode(mod.HEAPU8.slice(outPtr, outPtr + length));
  const stamp = dosStamp(mod, file.lastModified);
  const ARCHIVE = 0x20;
  await warmUp(mod, file, size);
  const output = new BlobOutput();
  connect(mod, input, output, size, postMessage, true);
  const status = await mod.compressInSteps(namePtr, stamp.date, stamp.time, ARCHIVE, size);
  return finished(mod, messages, status, output, { name, header: { date: stamp.date, time: stamp.time, stampValid: true, attributes: ARCHIVE } });
}

// The core's status as an outcome: done, damaged (what was written is kept,
// as the programs keep it) or refused (nothing kept).
function finished(mod, messages, status, output, extra) {
  const base = { type: 'done', figures: [mod._zwLastFirst(), mod._zwLastSecond()], status: mod.UTF8ToString(mod._zwStatusName(status)), ...extra };
  const failure = mod._zwStatusMessage(status);
  if (failure < 0) return { ...base, outcome: 'ok', blob: output.blob() };
  const entry = messages[failure];
  if (mod._zwStatusKeepsOutput(status)) return { ...base, outcome: 'damaged', code: entry.name, message: entry.text, blob: output.blob() };
  return { ...base, outcome: 'refused', code: entry.name, message: entry.text };
}

self.onmessage = async (event) => {
  // `size` is the file's size when it was picked.
  const { kind, file, size, memoryLimitMiB } = event.data;
  const failed = (code, message, e) => ({ type: 'done', outcome: 'refused', code, message, failure: String((e && e.message) || e) });
  const t0 = performance.now();
  let mod;
  try {
    mod = await loadModule(memoryLimitMiB);
  } catch (e) {
    // No memory for the module: the programs' out-of-memory message, whose text a module in
    // the least memory tells; else no WebAssembly.
    const least = e instanceof RangeError && (await loadModule(16).catch(() => null));
    postMessage(least ? { ...failed('outOfMemory', messagesOf(least).outOfMemory.text, e), outcome: 'refused' }
      : failed('noWebAssembly', 'This browser cannot run the decoder.', e));
    return;
  }
  const t1 = performance.now();
  let result;
  try {
    const messages = messagesOf(mod);
    result = kind === 'restore' ? await restore(mod, messages, file, size) : await compress(mod, messages, file, size);
  } catch (e) {
    result = failed('internal', 'The page stopped on an internal error.', e);
  }
  result.seconds = { start: (t1 - t0) / 1000, run: (performance.now() - t1) / 1000 };
  postMessage(result);
};
