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
