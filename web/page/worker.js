// The page's worker: the WebAssembly module over the files the page hands it.
// Files are mounted with WORKERFS, so the decoder and the archive formats
// read them in slices as they go (FileReaderSync), never whole. The page runs
// two of these: one feeds the player, the other does everything else
// (descriptions, waveforms, saving, archives), so playback never waits.
//
// Requests are {id, op, args}; answers {id, result} or {id, error, fatal},
// and {id, progress} on the way. After a fatal error the module cannot be
// trusted any more and the page starts a new worker.
'use strict';

// The numbers of qv_sound_info, in its order; the first six are unsigned.
const kInfoFields = ['sampleRate', 'channels', 'bitsPerSample', 'blockAlign', 'totalFrames', 'loopFrames',
  'lengthMs', 'loopMs', 'bitRate', 'assumed', 'playable'];
const kUnsignedFields = 6;

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

let M = null;
const ready = QuorvaneModule({ wasmBinary: decodeBase64(kWasmBase64), print() {}, printErr() {} })
  .then((module) => { M = module; });

const paths = new Map();     // file key -> path in the file system
const archives = new Map();  // file key -> WebArchive
const streams = new Map();   // stream name -> {key, sound, channels}: one open sound per stream

function withString(text, use) {
  const size = M.lengthBytesUTF8(text) + 1;
  const pointer = M._malloc(size);
  if (pointer === 0) throw new Error('out of memory');
  try {
    M.stringToUTF8(text, pointer, size);
    return use(pointer);
  } finally {
    M._free(pointer);
  }
}

// The NUL-terminated bytes at `pointer`, as they are (entry names are in the archive's code page).
function bytesAt(pointer) {
  let end = pointer;
  while (M.HEAPU8[end] !== 0) ++end;
  return M.HEAPU8.slice(pointer, end);
}

function pathOf(key) {
  const path = paths.get(key);
  if (path === undefined) throw new Error('this file is no longer open');
  return path;
}

// The extension of a file name, lower case, without the dot ('' for none).
const extensionOf = (name) => (/\.([^./]*)$/.exec(name) || ['', ''])[1].toLowerCase();

// `beside`: the loop files of the file's folder (Gameexe.ini, NWAINFO.INI),
// mounted next to it, where the decoder looks for them.
function mount({ key, name, file, beside = [] }) {
  // A name is one path part in the file system: no slash, never "." or "..".
  let safe = name.replace(/\//g, '_');
  if (safe === '' || safe === '.' || safe === '..') safe = `_${safe}`;
  const dir = `/in/${key}`;
  if (!M.FS.analyzePath('/in').exists) M.FS.mkdir('/in');
  M.FS.mkdir(dir);
  const blobs = [{ name: safe, data: file }];
  for (const loop of beside) {
    if (!blobs.some((blob) => blob.name === loop.name)) blobs.push({ name: loop.name, data: loop.file });
  }
  M.FS.mount(M.WORKERFS, { blobs }, dir);
  paths.set(key, `${dir}/${safe}`);
}

function unmount({ key }) {
  for (const [name, open] of streams) {
    if (open.key === key) closeStream(name);
  }
  if (archives.has(key)) {
    M._qv_archive_close(archives.get(key));
    archives.delete(key);
  }
  if (!paths.has(key)) return;
  M.FS.unmount(`/in/${key}`);
  M.FS.rmdir(`/in/${key}`);
  paths.delete(key);
}

function openSound(key) {
  return withString(pathOf(key), (path) => M._qv_sound_open(path));
}

// Whether the name ends in an extension that files of the sound's container go by.
function hasExtensionOf(sound, name) {
  const extension = extensionOf(name);
  for (let i = 0; ; ++i) {
    const pointer = M._qv_sound_extension(sound, i);
    if (pointer === 0) return false;
    if (M.UTF8ToString(pointer) === extension) return true;
  }
}

function describe(sound) {
  const out = M._malloc(4 * kInfoFields.length);
  if (out === 0) throw new Error('out of memory');
  const info = {};
  try {
    M._qv_sound_info(sound, out);
    kInfoFields.forEach((field, i) => {
      const value = M.HEAP32[(out >> 2) + i];
      info[field] = i < kUnsignedFields ? value >>> 0 : value;
    });
  } finally {
    M._free(out);
  }
  info.assumed = info.assumed !== 0;
  info.playable = info.playable !== 0;
  info.codec = M.UTF8ToString(M._qv_sound_codec(sound)) || 'unknown';
  info.container = M.UTF8ToString(M._qv_sound_container(sound));
  return info;
}

function closeStream(name) {
  const open = streams.get(name);
  if (open === undefined) return;
  M._qv_sound_close(open.sound);
  streams.delete(name);
}

// The stream's sound, opened again only when the stream moves to another file.
function soundOf(stream, key) {
  const open = streams.get(stream);
  if (open !== undefined && open.key === key) return open.sound;
  closeStream(stream);
  const sound = openSound(key);
  if (sound === 0) throw new Error('the file can no longer be read as a sound');
  streams.set(stream, { key, sound, channels: describe(sound).channels });
  return sound;
}

function archiveOf(key) {
  let archive = archives.get(key);
  if (archive === undefined) {
    archive = withString(pathOf(key), (path) => M._qv_archive_open(path));
    if (archive === 0) return 0;
    archives.set(key, archive);
  }
  return archive;
}

function listing(archive) {
  const entries = [];
  const count = M._qv_archive_count(archive);
  for (let i = 0; i < count; ++i) {
    entries.push({
      index: i,
      raw: bytesAt(M._qv_entry_name(archive, i)),
      method: M.UTF8ToString(M._qv_entry_method(archive, i)),
      packedSize: M._qv_entry_packed_size(archive, i) >>> 0,
      size: M._qv_entry_size(archive, i) >>> 0,
    });
  }
  return { format: M.UTF8ToString(M._qv_archive_format(archive)), entries,
           damaged: M._qv_archive_damaged(archive) !== 0 };
}

// A sound recognised by its container comes first, then an archive: a sound
// container's signature is the stronger evidence (NSA/SAR have none). A
// container that is only assumed, because nothing else matched (headerless
// OKI ADPCM), counts only for files named as such files are (*.pcm), as
// `quorvane` takes them: anything at all would otherwise play as noise.
function identify({ key, name }) {
  const sound = openSound(key);
  const refusal = sound === 0 ? M.UTF8ToString(M._qv_sound_refusal()) : '';
  try {
    const info = sound !== 0 ? describe(sound) : null;
    if (info !== null && !info.assumed) return { kind: 'sound', info };
    const archive = archiveOf(key);
    if (archive !== 0) return { kind: 'archive', ...listing(archive) };
    const archiveResult = M._qv_archive_result();
    if (info !== null && hasExtensionOf(sound, name)) return { kind: 'sound', info };
    return refusal !== '' && archiveResult === 2 ? { kind: 'unknown', archiveResult, refusal } : { kind: 'unknown', archiveResult };
  } finally {
    if (sound !== 0) M._qv_sound_close(sound);
  }
}

function start({ stream, key, loops, fadeMs, frame }) {
  const sound = soundOf(stream, key);
  if (!M._qv_sound_start(sound, loops, fadeMs, frame)) throw new Error('cannot be played (out of memory?)');
  return { chunkFrames: M._qv_sound_chunk_frames() };
}

// The next chunk as one Float32Array per channel.
function pull({ stream }) {
  const open = streams.get(stream);
  if (open === undefined) throw new Error('nothing is playing');
  const frames = M._qv_sound_render(open.sound, 1);
  const chunk = M._qv_sound_chunk_frames();
  const channels = open.channels;
  const planar = M._qv_sound_planar(open.sound) >> 2;
  const data = [];
  for (let c = 0; c < channels; ++c) {
    data.push(M.HEAPF32.slice(planar + c * chunk, planar + c * chunk + frames));
  }
  return [{ frames, data, ended: frames < chunk }, data.map((d) => d.buffer)];
}

// Decodes the sound once: how many frames decode and how many the file's
// data back, and with `columns` the waveform's peaks.
function scan({ stream, key, columns }) {
  const sound = soundOf(stream, key);
  const out = M._malloc(8 * columns + 4);
  if (out === 0) throw new Error('out of memory');
  try {
    if (!M._qv_sound_scan(sound, columns, out + 4, out)) throw new Error('out of memory');
    const frames = M.HEAPU32[out >> 2];
    const peaks = columns > 0 && describe(sound).playable
      ? M.HEAPF32.slice((out + 4) >> 2, ((out + 4) >> 2) + 2 * columns) : null;
    return [{ frames, dataFrames: M._qv_sound_data_frames(sound) >>> 0, peaks }, peaks ? [peaks.buffer] : []];
  } finally {
    M._free(out);
  }
}

// The sound as a WAVE file, rendered as `quorvane decode -l LOOPS -f FADE`
// (or -i, or -L with `smpl`) writes it: the module plans it, refuses what
// the tool refuses with the same reason, warns as the tool warns (a loop
// past the data dropped), and writes the header.
function save({ key, loops, fadeMs, smpl }, progress) {
  const sound = soundOf('job', key);
  const info = describe(sound);
  const out = M._malloc(4);
  if (out === 0) throw new Error('out of memory');
  let frames;
  let warning;
  try {
    const problem = M._qv_sound_plan(sound, loops, fadeMs, smpl ? 1 : 0, out);
    if (problem !== 0) throw new Error(M.UTF8ToString(problem));
    frames = M.HEAPU32[out >> 2];
    warning = M.UTF8ToString(M._qv_sound_plan_warning(sound));
  } finally {
    M._free(out);
  }
  if (!M._qv_sound_plan_start(sound)) throw new Error('out of memory');
  const chunk = M._qv_sound_chunk_frames();
  const parts = [null];
  let written = 0;
  for (;;) {
    const n = M._qv_sound_render(sound, 0);
    const pcm = M._qv_sound_pcm(sound);
    written += n;
    if (n > 0) parts.push(M.HEAPU8.slice(pcm, pcm + n * info.blockAlign));
    if (n < chunk) break;
    if (parts.length % 64 === 0) progress(written / frames);
  }
  const header = M._qv_sound_header(sound);
  parts[0] = M.HEAPU8.slice(header, header + M._qv_sound_wave_header(sound, written));
  if ((written * info.blockAlign) & 1) parts.push(new Uint8Array(1));  // a chunk of odd size is followed by one byte
  return { blob: new Blob(parts, { type: 'audio/wav' }), warning };
}

const kResultText = {
  2: 'its compression method cannot be extracted',
  4: 'out of memory (too large for the page to hold)',
  5: 'out of memory',
  6: 'cannot read the entry, or its data end early (a damaged archive?)',
};

function extractBytes(key, index) {
  const archive = archiveOf(key);
  if (archive === 0) throw new Error('the archive can no longer be read');
  const result = M._qv_entry_extract(archive, index);
  if (result !== 0) throw new Error(kResultText[result] || `failed (code ${result})`);
  const data = M._qv_extracted_data(archive);
  return M.HEAPU8.slice(data, data + (M._qv_entry_size(archive, index) >>> 0));
}

function extract({ key, index }) {
  const bytes = extractBytes(key, index);
  return [bytes, [bytes.buffer]];
}

// The path inside a ZIP of an entry named `name`, or why there is none: the
// command-line tool's rule, from the module.
function safePath(name) {
  const path = withString(name, (pointer) => M.UTF8ToString(M._qv_safe_path(pointer)));
  return path === '' ? { why: M.UTF8ToString(M._qv_safe_path_why()) } : { path };
}

// Every entry into one ZIP, under the names `entries` carry as the page shows
// them. Names that would leave the ZIP's folder, and later entries of a name
// already taken, are left out; entries that fail are listed, the rest still go in.
function zip({ key, entries: named, mtime }, progress) {
  const entries = [];
  const failed = [];
  const claimed = new Set();
  for (const { index, name } of named) {
    const safe = safePath(name);
    if (safe.path === undefined) failed.push({ path: name, why: safe.why });
    else if (claimed.has(safe.path)) failed.push({ path: name, why: 'an earlier entry has the same name' });
    else {
      claimed.add(safe.path);
      entries.push({ index, path: safe.path });
    }
  }
  const parts = [];
  let failure = null;
  const archive = new fflate.Zip((error, data) => {
    if (error) failure = error;
    else parts.push(data);
  });
  entries.forEach((entry, i) => {
    let bytes;
    try {
      bytes = extractBytes(key, entry.index);
    } catch (error) {
      failed.push({ path: entry.path, why: error.message });
      return;
    }
    const file = new fflate.ZipDeflate(entry.path, { level: 6, mtime });
    archive.add(file);
    file.push(bytes, true);
    progress((i + 1) / entries.length);
  });
  archive.end();
  if (failure) throw failure;
  return { blob: new Blob(parts, { type: 'application/zip' }), failed };
}

const kOps = { mount, unmount, identify, start, pull, scan, save, extract, zip };

self.onmessage = async (event) => {
  const { id, op, args } = event.data;
  try {
    await ready;
    const answer = kOps[op](args, (progress) => postMessage({ id, progress }));
    const [result, transfer] = Array.isArray(answer) ? answer : [answer, []];
    postMessage({ id, result }, transfer);
  } catch (error) {
    // A trap inside the module (or its abort) leaves it in an unknown state.
    const fatal = error instanceof WebAssembly.RuntimeError || M === null;
    postMessage({ id, error: String((error && error.message) || error), fatal });
  }
};
