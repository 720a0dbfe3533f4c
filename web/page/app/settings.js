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
