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
