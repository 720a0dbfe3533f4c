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
    ui.context = null;
    ui.player = null;
  }
  try {
    ui.context = new AudioContext({ sampleRate: rate, latencyHint: 'playback' });
  } catch {
    ui.context = new AudioContext({ latencyHint: 'playback' });
  }
  ui.player = new Player(live, 'live', ui.context);
  return ui.context;
}

// Starts the context's clock, or says why it cannot: a browser without a
// sound device either refuses the context or never starts it.
async function startContext(context) {
  let timer = 0;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, 3000); });
  await Promise.race([context.resume(), late]).finally(() => clearTimeout(timer));
  if (context.state !== 'running') throw new Error('the browser has no sound device that plays');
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
  try {
    const context = ensureContext(item.info.sampleRate);
    if (!paused && context.state !== 'running') await startContext(context);
  } catch (error) {
    stopPlayback();
    showMessage(`${item.label}: cannot play: no sound output (${error.message}); Save WAVE still works`);
    return;
  }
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
    drawPosition();  // the length, before anything plays
    pinPlayer();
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

// The player stays in sight while the lists scroll where it takes at most a
// third of the window; on a small screen it would cover them.
function pinPlayer() {
  const player = $('player');
  player.classList.remove('pinned');
  const room = window.innerWidth > 640 && player.offsetHeight <= window.innerHeight / 3;
  player.classList.toggle('pinned', !player.hidden && room);
}

function updateSeekRange() {
  const seek = $('seek');
  seek.max = String(ui.item ? ui.item.info.totalFrames : 1);
  seek.step = '1';
}
