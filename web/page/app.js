// The page: files in, the sound table, the player, the archives.
//
// Two workers run the WebAssembly module (see worker.js): `live` feeds the
// player, `jobs` describes files, draws waveforms, saves sounds and unpacks
// archives. The player asks for chunks of PCM a little ahead of the audio
// clock and schedules them back to back; loops and fades are rendered by
// the module exactly as the foobar2000 component and `quorvane decode` do.
'use strict';

const kLeadSeconds = 2;      // audio scheduled ahead of the clock
const kSeekSeconds = 5;      // one arrow key
const kWaveColumns = 1024;
const kTextPreviewBytes = 1 << 20;
const kEncodings = [
  ['shift_jis', 'Shift-JIS (Japanese)'],
  ['gbk', 'GBK (Chinese, simplified)'],
  ['big5', 'Big5 (Chinese, traditional)'],
  ['euc-kr', 'EUC-KR (Korean)'],
  ['utf-8', 'UTF-8'],
  ['windows-1252', 'Windows-1252 (Western)'],
];

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// m:ss.fff, or h:mm:ss.fff for an hour or more; '–' when unknown.
function formatTime(seconds, digits = 3) {
  if (!Number.isFinite(seconds) || seconds < 0) return '–';
  const scale = 10 ** digits;
  let rest = Math.round(seconds * scale);
  const fraction = String(rest % scale).padStart(digits, '0');
  rest = Math.floor(rest / scale);
  const s = String(rest % 60).padStart(2, '0');
  const m = Math.floor(rest / 60) % 60;
  const h = Math.floor(rest / 3600);
  const head = h > 0 ? `${h}:${String(m).padStart(2, '0')}` : `${m}`;
  return digits > 0 ? `${head}:${s}.${fraction}` : `${head}:${s}`;
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

const kChannelNames = { 1: 'mono', 2: 'stereo' };

// ---- messages --------------------------------------------------------------

let errorCount = 0;  // errors shown so far, for scripted checks

function showMessage(text, kind = 'error') {
  if (kind === 'error') ++errorCount;
  const box = $('messages');
  const note = element('p', { class: `message ${kind}` }, element('span', { text }));
  note.append(element('button', { type: 'button', class: 'dismiss', 'aria-label': 'Dismiss', text: '×',
                                  onclick: () => note.remove() }));
  box.append(note);
  while (box.children.length > 8) box.firstElementChild.remove();
}

// ---- workers ---------------------------------------------------------------

const workerUrl = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));

// One worker, restarted (with its files mounted again) when its module traps.
class WorkerClient {
  constructor() {
    this.nextId = 1;
    this.pending = new Map();
    this.mounted = new Map();
    this.start();
  }

  start() {
    this.worker = new Worker(workerUrl);
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.restart(event.message || 'the worker stopped');
    };
    for (const args of this.mounted.values()) this.post('mount', args);
  }

  restart(why) {
    this.worker.terminate();
    const pending = [...this.pending.values()];
    this.pending.clear();
    this.start();
    for (const call of pending) call.reject(new Error(why));
  }

  answer({ id, result, error, fatal, progress }) {
    const call = this.pending.get(id);
    if (call === undefined) return;
    if (progress !== undefined) {
      if (call.onProgress) call.onProgress(progress);
      return;
    }
    this.pending.delete(id);
    if (error === undefined) {
      call.resolve(result);
    } else {
      call.reject(new Error(error));
      if (fatal) this.restart(error);
    }
  }

  post(op, args, transfer = [], onProgress = null) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.worker.postMessage({ id, op, args }, transfer);
    });
  }

  call(op, args, onProgress = null) { return this.post(op, args, [], onProgress); }

  mount(args) {
    this.mounted.set(args.key, args);
    return this.post('mount', args);
  }

  unmount(key) {
    this.mounted.delete(key);
    return this.post('unmount', { key });
  }
}

const live = new WorkerClient();
const jobs = new WorkerClient();
// Decodes every sound once in the background, to find those whose data end early.
const scanner = new WorkerClient();
const kClients = [live, jobs, scanner];

function mountEverywhere(args) {
  for (const client of kClients) client.mount(args);
}

function unmountEverywhere(key) {
  for (const client of kClients) client.unmount(key);
}

// ---- settings --------------------------------------------------------------

function numberSetting(id, fallback, min, max) {
  const value = Number($(id).value);
  return Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}

// How the player renders: loops 0 repeats a loop without end.
function playSettings() {
  const mode = $('loop-mode').value;
  if (mode === 'forever') return { mode, loops: 0, fadeMs: 0 };
  if (mode === 'once') return { mode, loops: 1, fadeMs: 0 };
  return { mode, loops: Math.round(numberSetting('loops', 2, 1, 1000)),
           fadeMs: Math.round(numberSetting('fade', 5, 0, 3600) * 1000) };
}

// As `quorvane decode` takes -l/-f, -L and -i.
function saveSettings() {
  const mode = $('save-mode').value;
  if (mode === 'smpl') return { loops: 1, fadeMs: 0, smpl: true, suffix: ' (loop points)' };
  if (mode === 'once') return { loops: 1, fadeMs: 0, smpl: false, suffix: ' (once)' };
  return { loops: Math.round(numberSetting('loops', 2, 1, 1000)),
           fadeMs: Math.round(numberSetting('fade', 5, 0, 3600) * 1000), smpl: false, suffix: '' };
}

// Frames the player plays with these settings; Infinity for a loop without
// end. A sound whose data end early ends there.
function playFrames(item, settings) {
  const info = item.info;
  if (item.cut) return item.decodable;
  if (info.loopFrames === 0 || settings.loops === 1 && settings.fadeMs === 0) return info.totalFrames;
  if (settings.loops === 0) return Infinity;
  return info.totalFrames + info.loopFrames * (settings.loops - 1) +
         Math.round(settings.fadeMs * info.sampleRate / 1000);
}

// A position in playback as a frame of the sound itself: loop passes fold back into the loop.
function soundFrame(info, frame) {
  if (info.loopFrames === 0 || frame < info.totalFrames) return Math.min(frame, info.totalFrames);
  return info.totalFrames - info.loopFrames + (frame - info.totalFrames) % info.loopFrames;
}

// ---- the player ------------------------------------------------------------

// Pulls chunks from a worker stream and schedules them on an audio context,
// one AudioBuffer after the other at exact frame times. The same code feeds
// an OfflineAudioContext for checks.
class Player {
  constructor(client, stream, context) {
    this.client = client;
    this.stream = stream;
    this.context = context;
    this.generation = 0;
    this.sources = new Set();
    this.item = null;
    this.startFrame = 0;
    this.scheduled = 0;
    this.ended = false;
    this.pumping = false;
    this.startTime = 0;
  }

  get rate() { return this.item.info.sampleRate; }

  stopSources() {
    for (const source of this.sources) {
      source.onended = null;
      source.stop();
      source.disconnect();
    }
    this.sources.clear();
  }

  // Starts rendering `item` from `frame` of its playback.
  async begin(item, frame, settings) {
    const generation = ++this.generation;
    this.stopSources();
    this.item = item;
    this.settings = settings;
    this.startFrame = frame;
    this.scheduled = 0;
    this.ended = false;
    await this.client.call('start', { stream: this.stream, key: item.key, loops: settings.loops,
                                      fadeMs: settings.fadeMs, frame });
    return generation === this.generation;
  }

  get endTime() { return this.startTime + this.scheduled / this.rate; }

  // Schedules chunks until `enough` says stop or the sound ends.
  async pump(enough) {
    if (this.pumping) return;
    this.pumping = true;
    const generation = this.generation;
    try {
      while (generation === this.generation && !this.ended && !enough()) {
        const chunk = await this.client.call('pull', { stream: this.stream });
        if (generation !== this.generation) return;
        this.schedule(chunk);
      }
    } finally {
      this.pumping = false;
    }
  }

  schedule(chunk) {
    if (chunk.ended) this.ended = true;
    if (chunk.frames === 0) return;
    if (this.scheduled === 0) this.startTime = this.context.currentTime + (this.context.state === 'running' ? 0.05 : 0);
    const buffer = this.context.createBuffer(chunk.data.length, chunk.frames, this.rate);
    chunk.data.forEach((samples, c) => buffer.copyToChannel(samples, c));
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.context.destination);
    source.onended = () => { this.sources.delete(source); source.disconnect(); };
    source.start(this.startTime + this.scheduled / this.rate);
    this.sources.add(source);
    this.scheduled += chunk.frames;
  }

  // The frame of playback that is sounding now.
  get position() {
    if (this.item === null) return 0;
    if (this.scheduled === 0) return this.startFrame;
    const elapsed = (this.context.currentTime - this.startTime) * this.rate;
    return this.startFrame + Math.min(this.scheduled, Math.max(0, elapsed));
  }

  stop() {
    ++this.generation;
    this.stopSources();
  }
}

// The page's player: an AudioContext at the sound's own rate (the browser
// converts to the device's rate as a whole, so chunks join without a seam),
// made on a play (browsers allow sound only after a click or key).
const ui = {
  context: null,
  player: null,
  item: null,       // the selected sound
  state: 'stopped', // 'stopped', 'playing', 'paused'
  peaks: null,
  timer: 0,
  stoppedAt: 0,     // the position while stopped
};

function ensureContext(rate) {
  if (ui.context !== null && ui.context.sampleRate === rate) return ui.context;
  if (ui.context !== null) {
    ui.player.stop();
    ui.context.close();
  }
  try {
    ui.context = new AudioContext({ sampleRate: rate, latencyHint: 'playback' });
  } catch {
    ui.context = new AudioContext({ latencyHint: 'playback' });
  }
  ui.player = new Player(live, 'live', ui.context);
  return ui.context;
}

function currentPosition() {
  return ui.state === 'stopped' || ui.player === null ? ui.stoppedAt : ui.player.position;
}

async function playFrom(frame) {
  const item = ui.item;
  if (item === null) return;
  if (!item.info.playable) {
    showMessage(`${item.label}: cannot be played (${item.playProblem})`);
    return;
  }
  // A seek or a new setting while paused stays paused.
  const paused = ui.state === 'paused' && ui.context !== null && ui.context.sampleRate === item.info.sampleRate;
  const context = ensureContext(item.info.sampleRate);
  if (!paused && context.state !== 'running') await context.resume();
  const settings = playSettings();
  ui.state = paused ? 'paused' : 'playing';
  updatePlayButton();
  try {
    if (!await ui.player.begin(item, frame, settings)) return;
  } catch (error) {
    ui.state = 'stopped';
    updatePlayButton();
    showMessage(`${item.label}: ${error.message}`);
    return;
  }
  tick();
  if (ui.timer === 0) ui.timer = setInterval(tick, 100);
}

function tick() {
  const player = ui.player;
  if (player === null) return;
  if (ui.state === 'playing') {
    player.pump(() => player.scheduled > 0 && player.endTime - ui.context.currentTime > kLeadSeconds)
      .catch((error) => { stopPlayback(); showMessage(`${player.item.label}: ${error.message}`); });
    if (player.ended && ui.context.currentTime >= player.endTime) stopPlayback();
  }
  drawPosition();
}

function stopPlayback(at = 0) {
  if (ui.player !== null) ui.player.stop();
  ui.state = 'stopped';
  ui.stoppedAt = at;
  if (ui.timer !== 0) { clearInterval(ui.timer); ui.timer = 0; }
  updatePlayButton();
  drawPosition();
}

async function togglePlay() {
  if (ui.item === null) return;
  if (ui.state === 'playing') {
    await ui.context.suspend();
    ui.state = 'paused';
  } else if (ui.state === 'paused') {
    await ui.context.resume();
    ui.state = 'playing';
  } else {
    await playFrom(ui.stoppedAt);
    return;
  }
  updatePlayButton();
  drawPosition();
}

function seekTo(frame) {
  const item = ui.item;
  if (item === null) return;
  const length = playFrames(item, playSettings());
  frame = Math.max(0, Math.min(Math.round(frame), Number.isFinite(length) ? length : frame));
  if (ui.state === 'stopped') {
    ui.stoppedAt = Number.isFinite(length) && frame >= length ? 0 : frame;
    drawPosition();
  } else {
    playFrom(frame);
  }
}

function seekBy(seconds) {
  if (ui.item !== null) seekTo(currentPosition() + seconds * ui.item.info.sampleRate);
}

function updatePlayButton() {
  const playing = ui.state === 'playing';
  const button = $('play');
  button.textContent = playing ? '❚❚' : '▶';
  button.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  for (const item of items.values()) {
    if (item.playButton) {
      const on = item === ui.item && playing;
      item.playButton.textContent = on ? 'Pause' : 'Play';
      item.playButton.setAttribute('aria-label', `${on ? 'Pause' : 'Play'} ${item.label}`);
      item.row.classList.toggle('playing', on);
    }
  }
}

function selectSound(item, andPlay) {
  if (ui.item !== item) {
    stopPlayback();
    ui.item = item;
    ui.peaks = null;
    for (const other of items.values()) if (other.row) other.row.classList.toggle('selected', other === item);
    $('player').hidden = false;
    $('now-title').textContent = item.label;
    const info = item.info;
    $('now-detail').textContent = `${item.container} · ${info.codec} · ${formatFormat(info)}`;
    $('wave-text').textContent = info.loopFrames !== 0
      ? `Loop from ${formatTime((info.totalFrames - info.loopFrames) / info.sampleRate)} to ${formatTime(info.totalFrames / info.sampleRate)}.`
      : 'No loop.';
    updateSeekRange();
    drawWave();
    jobs.call('scan', { stream: 'job', key: item.key, columns: kWaveColumns })
      .then((found) => {
        scanned(item, found);
        if (ui.item === item) { ui.peaks = found.peaks; drawWave(); }
      })
      .catch(() => {});
  }
  if (andPlay) {
    if (ui.state === 'stopped') playFrom(ui.stoppedAt);
    else togglePlay();
  }
}

function updateSeekRange() {
  const seek = $('seek');
  seek.max = String(ui.item ? ui.item.info.totalFrames : 1);
  seek.step = '1';
}

// ---- the waveform ----------------------------------------------------------

function drawWave() {
  const canvas = $('wave');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const item = ui.item;
  if (item === null) return;
  const info = item.info;
  const style = getComputedStyle(canvas);
  if (info.loopFrames !== 0 && info.totalFrames !== 0) {
    const x = (info.totalFrames - info.loopFrames) / info.totalFrames * width;
    g.fillStyle = style.getPropertyValue('--loop-fill');
    g.fillRect(x, 0, width - x, height);
    g.fillStyle = style.getPropertyValue('--loop-edge');
    g.fillRect(x, 0, Math.max(1, ratio), height);
    g.font = `${Math.round(11 * ratio)}px sans-serif`;
    g.fillText('loop', x + 4 * ratio, 13 * ratio);
  }
  const mid = height / 2;
  g.fillStyle = style.getPropertyValue('--wave');
  if (ui.peaks !== null) {
    const columns = ui.peaks.length / 2;
    for (let x = 0; x < width; ++x) {
      const from = Math.floor(x * columns / width);
      const to = Math.max(from + 1, Math.floor((x + 1) * columns / width));
      let low = 0;
      let high = 0;
      for (let c = from; c < to && c < columns; ++c) {
        low = Math.min(low, ui.peaks[2 * c]);
        high = Math.max(high, ui.peaks[2 * c + 1]);
      }
      const top = mid - high * (mid - 2);
      g.fillRect(x, top, 1, Math.max(1, mid - low * (mid - 2) - top));
    }
  } else {
    g.fillRect(0, mid, width, Math.max(1, ratio));
  }
  const position = soundFrame(info, currentPosition());
  const x = info.totalFrames !== 0 ? position / info.totalFrames * width : 0;
  g.fillStyle = style.getPropertyValue('--playhead');
  g.fillRect(Math.min(width - 2 * ratio, x), 0, 2 * ratio, height);
}

function drawPosition() {
  const item = ui.item;
  if (item === null) return;
  const info = item.info;
  const position = currentPosition();
  const length = playFrames(item, playSettings());
  const seek = $('seek');
  if (document.activeElement !== seek || ui.state !== 'playing') seek.value = String(soundFrame(info, position));
  const total = Number.isFinite(length) ? formatTime(length / info.sampleRate, 1) : '∞';
  let text = `${formatTime(position / info.sampleRate, 1)} / ${total}`;
  if (info.loopFrames !== 0 && position >= info.totalFrames) {
    const pass = Math.floor((position - info.totalFrames) / info.loopFrames) + 2;
    const settings = playSettings();
    text += settings.loops !== 0 && pass > settings.loops ? ' · fading out' : ` · loop pass ${pass}`;
  }
  $('time').textContent = text;
  seek.setAttribute('aria-valuetext', text);
  drawWave();
}

// ---- files in --------------------------------------------------------------

const items = new Map();  // key -> item
let nextKey = 1;

// Every file below a dropped entry, folders walked in name order.
async function filesOfEntry(entry, prefix, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, path: prefix + file.name });
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort((a, b) => a.name.localeCompare(b.name));
    for (const child of children) await filesOfEntry(child, `${prefix}${entry.name}/`, out);
  }
}

async function addFiles(list) {
  list.sort((a, b) => a.path.localeCompare(b.path));
  const added = [];
  for (const { file, path } of list) {
    const item = { key: nextKey++, name: file.name, label: path, file, kind: 'pending' };
    items.set(item.key, item);
    added.push(item);
    mountEverywhere({ key: item.key, name: item.name, file });
  }
  await Promise.all(added.map(identifyItem));
  const unknown = added.filter((item) => item.kind === 'unknown' && !item.damaged).map((item) => item.label);
  if (unknown.length > 0) {
    showMessage(`Not a sound file or archive that this page knows: ${unknown.join(', ')}`, 'warning');
  }
  const sounds = added.filter((item) => item.kind === 'sound');
  await Promise.all(sounds.map((item) => scanner.call('scan', { stream: 'scan', key: item.key, columns: 0 })
    .then((found) => scanned(item, found), () => {})));
  const cut = sounds.filter((item) => item.cut).map((item) => `${item.label} (${item.cut})`);
  if (cut.length > 0) showMessage(`Their data end before their headers say: ${cut.join('; ')}`, 'warning');
}

async function identifyItem(item) {
  let found;
  try {
    found = await jobs.call('identify', { key: item.key, name: item.name });
  } catch (error) {
    found = { kind: 'unknown', error: error.message };
  }
  item.kind = found.kind;
  if (found.kind === 'sound') {
    becomeSound(item, found.info);
  } else if (found.kind === 'archive') {
    addArchive(item, found);
  } else {
    addUnknownRow(item, found);
  }
}

function becomeSound(item, info) {
  item.kind = 'sound';
  item.info = info;
  item.container = info.container;
  item.playProblem = playProblem(info);
  if (item.playProblem !== '') item.info.playable = false;
  addSoundRow(item);
}

// What `quorvane info` shows once the sound has been decoded through: the
// frames that decode, the length from them, and whether the data end early.
function scanned(item, { frames, dataFrames }) {
  const info = item.info;
  const rate = info.sampleRate;
  item.decodable = frames;
  item.lengthMs = rate !== 0 ? Math.floor((frames * 1000 + Math.floor(rate / 2)) / rate) : -1;
  const held = Math.min(frames, dataFrames);
  item.cut = held >= info.totalFrames ? ''
    : `${held} of ${info.totalFrames} frames ${frames > held ? 'are in the file, the rest decodes as silence' : 'decode'}`;
  updateLength(item);
}

function updateLength(item) {
  const lengthMs = item.lengthMs !== undefined ? item.lengthMs : item.info.lengthMs;
  const length = item.row.querySelector('[data-field=lengthMs]');
  length.dataset.value = String(lengthMs);
  length.textContent = (lengthMs >= 0 ? formatTime(lengthMs / 1000) : 'unknown') + (item.cut ? ' (cut short)' : '');
  if (item.cut) length.title = `Its data end before its header says: ${item.cut}`;
  item.row.dataset.info = JSON.stringify({
    ...item.info, container: item.container, statedFrames: item.info.totalFrames, lengthMs,
    totalFrames: item.decodable !== undefined ? item.decodable : item.info.totalFrames });
  if (item.decodable !== undefined) item.row.dataset.scanned = '';
}

function playProblem(info) {
  if (!info.playable) return 'its sample layout cannot be played or written as WAVE';
  if (info.sampleRate < 3000 || info.sampleRate > 768000) return `the browser plays 3000 to 768000 Hz, not ${info.sampleRate} Hz`;
  return '';
}

function formatFormat(info) {
  const channels = kChannelNames[info.channels] || `${info.channels} channels`;
  return `${info.sampleRate} Hz · ${channels} · ${info.bitsPerSample}-bit`;
}

function cell(field, value, text) {
  return element('td', { 'data-field': field, 'data-value': String(value), text });
}

function addSoundRow(item) {
  const info = item.info;
  const seconds = (frames) => frames / info.sampleRate;
  const loopStart = info.loopFrames !== 0 ? info.totalFrames - info.loopFrames : 0;
  const loopEnd = info.loopFrames !== 0 ? info.totalFrames : 0;
  const loopText = info.loopFrames !== 0
    ? `${formatTime(seconds(loopStart))}–${formatTime(seconds(loopEnd))}` : 'none';
  item.playButton = element('button', { type: 'button', class: 'row-play', 'aria-label': `Play ${item.label}`,
                                         text: 'Play', onclick: () => selectSound(item, true) });
  const saveButton = element('button', { type: 'button', class: 'row-save', 'aria-label': `Save ${item.label} as WAVE`,
                                         text: 'Save WAVE', onclick: () => saveSound(item) });
  if (!info.playable) item.playButton.disabled = true;
  const name = element('td', { class: 'name', 'data-field': 'name', 'data-label': 'Name' },
    element('button', { type: 'button', class: 'link', text: item.label, onclick: () => selectSound(item, false),
                        'aria-label': `Select ${item.label}` }));
  if (info.assumed) name.append(element('span', { class: 'assumed', text: ' (assumed)' }));
  const row = element('tr', { 'data-key': String(item.key), 'data-kind': 'sound', 'data-name': item.label }, name,
    cell('container', item.container, item.container),
    cell('codec', info.codec, info.codec),
    cell('format', `${info.sampleRate}/${info.channels}/${info.bitsPerSample}`, formatFormat(info)),
    cell('lengthMs', info.lengthMs, ''),
    cell('loop', `${loopStart}-${loopEnd}`, loopText),
    element('td', { class: 'actions' }, item.playButton, saveButton));
  const labels = ['Name', 'Container', 'Codec', 'Format', 'Length', 'Loop', ''];
  [...row.children].forEach((td, i) => td.setAttribute('data-label', labels[i]));
  row.addEventListener('dblclick', () => selectSound(item, true));
  item.row = row;
  updateLength(item);
  insertRow(row, item);
  if (ui.item === null) selectSound(item, false);
}

function addUnknownRow(item, found) {
  let why = 'not a recognised sound file or archive';
  if (found.error) why = `cannot be read: ${found.error}`;
  else if (found.archiveResult !== undefined && found.archiveResult !== 2) {
    why = found.archiveResult === 4 ? 'looks like an archive, but is too large to list (out of memory)'
      : 'looks like an archive, but cannot be read (damaged, or cut short?)';
  }
  const row = element('tr', { 'data-key': String(item.key), 'data-kind': 'unknown', 'data-name': item.label,
                              class: 'unknown' },
    element('td', { class: 'name', 'data-label': 'Name', text: item.label }),
    element('td', { colspan: '6', 'data-label': '', 'data-field': 'problem', text: why }));
  item.row = row;
  insertRow(row, item);
  item.damaged = found.error !== undefined || (found.archiveResult !== undefined && found.archiveResult !== 2);
  if (item.damaged) showMessage(`${item.label}: ${why}`);
}

// Rows stay in the order the files were given, whatever order their answers come in.
function insertRow(row, item) {
  $('sounds').hidden = false;
  const body = $('sound-rows');
  const after = [...body.children].find((other) => Number(other.dataset.key) > item.key);
  body.insertBefore(row, after || null);
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = element('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function saveSound(item) {
  const settings = saveSettings();
  const note = progressNote(`Saving ${item.label}…`);
  try {
    const blob = await jobs.call('save', { key: item.key, loops: settings.loops, fadeMs: settings.fadeMs,
                                           smpl: settings.smpl }, note.update);
    download(blob, `${baseName(item.name)}${settings.suffix}.wav`);
  } catch (error) {
    showMessage(`${item.label}: not saved: ${error.message}`);
  } finally {
    note.done();
  }
}

// A line in the messages that counts up while a job runs.
function progressNote(text) {
  const note = element('p', { class: 'message progress', text });
  $('messages').append(note);
  return {
    update: (fraction) => { note.textContent = `${text} ${Math.round(fraction * 100)} %`; },
    done: () => note.remove(),
  };
}

const baseName = (name) => name.replace(/^.*[\\/]/, '');

// ---- archives --------------------------------------------------------------

// An entry's name as `quorvane archive` shows it: decoded, '/' between folders.
function entryName(raw, decoder) {
  return decoder.decode(raw).replace(/\\/g, '/');
}

function addArchive(item, found) {
  item.format = found.format;
  item.entries = found.entries;
  if (found.damaged) {
    showMessage(`${item.label}: damaged archive: only the entries of its whole records are listed`, 'warning');
  }
  $('archives').hidden = false;
  const encoding = element('select', { 'aria-label': `Code page of the names in ${item.label}` });
  for (const [value, label] of kEncodings) encoding.append(element('option', { value, text: label }));
  const tree = element('div', { class: 'tree' });
  const zipButton = element('button', { type: 'button', class: 'save-all', text: 'Save all as ZIP',
                                        'aria-label': `Save all entries of ${item.label} as a ZIP file`,
                                        onclick: () => saveZip(item) });
  const box = element('article', { class: 'archive', 'data-key': String(item.key), 'data-format': found.format,
                                   'aria-label': item.label },
    element('div', { class: 'archive-head' },
      element('h3', { text: item.label }),
      element('span', { class: 'archive-detail',
                        text: `${found.format} · ${found.entries.length} ${found.entries.length === 1 ? 'entry' : 'entries'}` }),
      element('label', { class: 'encoding' }, 'Names in ', encoding),
      zipButton),
    tree);
  item.encoding = encoding;
  item.tree = tree;
  encoding.addEventListener('change', () => renderTree(item));
  renderTree(item);
  const list = $('archive-list');
  const after = [...list.children].find((other) => Number(other.dataset.key) > item.key);
  list.insertBefore(box, after || null);
}

function renderTree(item) {
  const decoder = new TextDecoder(item.encoding.value);
  const root = { folders: new Map(), files: [] };
  for (const entry of item.entries) {
    entry.name = entryName(entry.raw, decoder);
    const parts = entry.name.split('/');
    const file = parts.pop();
    let node = root;
    for (const part of parts) {
      if (part === '') continue;
      if (!node.folders.has(part)) node.folders.set(part, { folders: new Map(), files: [] });
      node = node.folders.get(part);
    }
    node.files.push({ entry, file: file === '' ? entry.name : file });
  }
  const build = (node) => {
    const list = element('ul', { class: 'entries' });
    for (const [name, child] of node.folders) {
      const count = countFiles(child);
      list.append(element('li', { class: 'folder' },
        element('details', { open: '' }, element('summary', { text: `${name}/`, 'aria-label': `Folder ${name}, ${count} ${count === 1 ? 'entry' : 'entries'}` }),
          build(child))));
    }
    for (const { entry, file } of node.files) list.append(entryRow(item, entry, file));
    return list;
  };
  item.tree.replaceChildren(build(root));
}

function countFiles(node) {
  let n = node.files.length;
  for (const child of node.folders.values()) n += countFiles(child);
  return n;
}

function entryRow(item, entry, file) {
  return element('li', { class: 'entry', 'data-index': String(entry.index), 'data-name': entry.name,
                         'data-method': entry.method, 'data-size': String(entry.size),
                         'data-packed-size': String(entry.packedSize) },
    element('span', { class: 'entry-name', text: file }),
    element('span', { class: 'entry-info', text: `${formatBytes(entry.size)} · ${entry.method}` }),
    element('span', { class: 'entry-actions' },
      element('button', { type: 'button', class: 'entry-open', text: 'Open', 'aria-label': `Open ${entry.name}`,
                          onclick: () => openEntry(item, entry) }),
      element('button', { type: 'button', class: 'entry-save', text: 'Save', 'aria-label': `Save ${entry.name}`,
                          onclick: () => saveEntry(item, entry) })));
}

async function extractEntry(item, entry) {
  return jobs.call('extract', { key: item.key, index: entry.index });
}

async function saveEntry(item, entry) {
  try {
    const bytes = await extractEntry(item, entry);
    download(new Blob([bytes]), baseName(entry.name) || 'entry');
  } catch (error) {
    showMessage(`${item.label}: ${entry.name}: not saved: ${error.message}`);
  }
}

async function saveZip(item) {
  // The worker decides where each entry goes, by the command-line tool's rule.
  const entries = item.entries.map((entry) => ({ index: entry.index, name: entry.name }));
  const refused = [];
  const note = progressNote(`Packing ${item.label}…`);
  try {
    const { blob, failed } = await jobs.call('zip', { key: item.key, entries, mtime: item.file.lastModified },
                                             note.update);
    for (const { path, why } of failed) refused.push(`${path} (${why})`);
    download(blob, `${baseName(item.name).replace(/\.[^.]*$/, '') || 'archive'}.zip`);
  } catch (error) {
    showMessage(`${item.label}: no ZIP made: ${error.message}`);
  } finally {
    note.done();
  }
  if (refused.length > 0) {
    showMessage(`${item.label}: left out of the ZIP: ${refused.join(', ')}`, 'warning');
  }
}

function imageType(bytes) {
  const starts = (...signature) => signature.every((b, i) => bytes[i] === b);
  if (starts(0x42, 0x4D)) return 'image/bmp';
  if (starts(0x89, 0x50, 0x4E, 0x47)) return 'image/png';
  if (starts(0xFF, 0xD8, 0xFF)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50) return 'image/webp';
  return '';
}

function looksLikeText(bytes) {
  const head = bytes.subarray(0, 4096);
  if (head.length === 0) return false;
  let control = 0;
  for (const b of head) {
    if (b === 0) return false;
    if (b < 0x09 || (b > 0x0D && b < 0x20 && b !== 0x1B)) ++control;
  }
  return control * 50 < head.length;
}

let previewUrl = null;

function showPreview(title, ...content) {
  if (previewUrl !== null) { URL.revokeObjectURL(previewUrl); previewUrl = null; }
  $('preview-title').textContent = title;
  $('preview-body').replaceChildren(...content);
  $('preview').hidden = false;
  $('preview').scrollIntoView({ block: 'nearest' });
}

// Images are shown, sounds go to the player, text is shown in the archive's code page.
async function openEntry(item, entry) {
  let bytes;
  try {
    bytes = await extractEntry(item, entry);
  } catch (error) {
    showMessage(`${item.label}: ${entry.name}: ${error.message}`);
    return;
  }
  const title = `${item.label}: ${entry.name}`;
  const image = imageType(bytes);
  if (image !== '') {
    const url = URL.createObjectURL(new Blob([bytes], { type: image }));
    const img = element('img', { src: url, alt: entry.name });
    img.addEventListener('error', () => img.replaceWith(element('p', { text: 'This picture cannot be shown.' })));
    showPreview(title, img);
    previewUrl = url;
    return;
  }
  const sound = await openAsSound(item, entry, bytes);
  if (sound) return;
  if (looksLikeText(bytes)) {
    const text = new TextDecoder(item.encoding.value).decode(bytes.subarray(0, kTextPreviewBytes));
    const pre = element('pre', { class: 'text', text });
    showPreview(title, pre);
    if (bytes.length > kTextPreviewBytes) $('preview-body').append(element('p', { text: 'Only the first megabyte is shown.' }));
    return;
  }
  showPreview(title, element('p', { text: `Binary data, ${formatBytes(bytes.length)}; Save keeps it as it is.` }));
}

// An entry that is a sound joins the table (once) and plays.
async function openAsSound(item, entry, bytes) {
  const existing = [...items.values()].find((other) => other.fromEntry === entry && other.kind === 'sound');
  if (existing) {
    selectSound(existing, true);
    return true;
  }
  const file = new File([bytes], baseName(entry.name) || 'entry', { lastModified: item.file.lastModified });
  const sound = { key: nextKey++, name: file.name, label: `${item.label}: ${entry.name}`, file, kind: 'pending', fromEntry: entry };
  mountEverywhere({ key: sound.key, name: sound.name, file });
  let found;
  try {
    found = await jobs.call('identify', { key: sound.key, name: sound.name });
  } catch {
    found = { kind: 'unknown' };
  }
  if (found.kind !== 'sound') {
    unmountEverywhere(sound.key);
    return false;
  }
  items.set(sound.key, sound);
  becomeSound(sound, found.info);
  selectSound(sound, true);
  $('player').scrollIntoView({ block: 'nearest' });
  return true;
}

// ---- offline rendering, for scripted checks ----------------------------------

// Renders `seconds` of a sound's playback with the current settings through
// an OfflineAudioContext at the sound's own rate; the samples per channel.
async function renderOffline(key, seconds) {
  const item = items.get(key);
  const info = item.info;
  const frames = Math.round(seconds * info.sampleRate);
  const context = new OfflineAudioContext(info.channels, frames, info.sampleRate);
  const player = new Player(jobs, 'offline', context);
  await player.begin(item, 0, playSettings());
  await player.pump(() => player.scheduled >= frames);
  const rendered = await context.startRendering();
  const channels = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) channels.push(Array.from(rendered.getChannelData(c)));
  return { frames: player.scheduled, channels };
}

window.quorvane = { renderOffline, items, get errors() { return errorCount; } };

// ---- wiring ----------------------------------------------------------------

function wire() {
  $('choose-files').addEventListener('click', () => $('file-input').click());
  $('choose-folder').addEventListener('click', () => $('folder-input').click());
  for (const id of ['file-input', 'folder-input']) {
    $(id).addEventListener('change', (event) => {
      const files = [...event.target.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
      event.target.value = '';
      addFiles(files);
    });
  }
  const drop = $('drop');
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const entries = [...event.dataTransfer.items].map((entry) => entry.webkitGetAsEntry && entry.webkitGetAsEntry())
      .filter((entry) => entry);
    const files = [];
    if (entries.length > 0) {
      for (const entry of entries) await filesOfEntry(entry, '', files);
    } else {
      for (const file of event.dataTransfer.files) files.push({ file, path: file.name });
    }
    addFiles(files);
  });

  $('play').addEventListener('click', () => togglePlay());
  $('seek').addEventListener('input', (event) => seekTo(Number(event.target.value)));
  $('wave').addEventListener('click', (event) => {
    if (ui.item === null) return;
    const box = event.currentTarget.getBoundingClientRect();
    seekTo((event.clientX - box.left) / box.width * ui.item.info.totalFrames);
  });
  const restart = () => {
    if (ui.item === null) return;
    const at = soundFrame(ui.item.info, currentPosition());
    if (ui.state === 'stopped') { ui.stoppedAt = at; drawPosition(); } else playFrom(at);
  };
  for (const id of ['loop-mode', 'loops', 'fade']) $(id).addEventListener('change', restart);
  $('preview-close').addEventListener('click', () => { $('preview').hidden = true; });

  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    const typing = target.closest && target.closest('input:not([type=range]), select, textarea, [contenteditable]');
    if (event.key === ' ') {
      if (typing || (target.closest && target.closest('button, summary, a'))) return;
      event.preventDefault();
      togglePlay();
    } else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      if (typing || target.type === 'range') return;
      event.preventDefault();
      seekBy(event.key === 'ArrowLeft' ? -kSeekSeconds : kSeekSeconds);
    }
  });
  window.addEventListener('resize', () => drawWave());
}

wire();
