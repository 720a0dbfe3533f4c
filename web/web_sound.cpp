// The sound half of the page's module: a sound opened by path through the
// decoder core, its description, rendering through LoopFade into PCM bytes
// and planar floats, and the waveform's peaks. The page's worker calls these
// through the C interface below; files are read in pieces from the worker's
// file system (the browser's File objects, sliced on demand).
#include <emscripten/emscripten.h>

#include <cstdint>

#include "core/decoder.h"
#include "core/game_loop.h"
#include "kmp/kmp_file_stream.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"
#include "loopfade/wave_header.h"
#include "platform/byte_order.h"
#include "platform/windows_api.h"

namespace {

// The player components and `quorvane decode` render in calls of this many
// frames, and the fade's gain changes only between calls: the same size
// gives the same samples.
constexpr uint32_t kRenderFrames = 1024;
// One chunk for the page: this many calls.
constexpr uint32_t kChunkCalls = 16;
constexpr uint32_t kChunkFrames = kRenderFrames * kChunkCalls;
// An AudioBuffer holds at most this many channels.
constexpr uint32_t kMaxAudioChannels = 32;

// What WAVE and the audio path need: 8, 16, 24 or 32-bit samples, whole
// frames of them, a sample rate the page's numbers hold.
constexpr LayoutLimits kPageLayout = {1, 0x7FFFFFFFu, kMaxAudioChannels, false};

struct WebSound {
  Decoder* decoder;
  LoopFade* fade;
  bool playable;       // a sample layout that WAVE and the page's audio can take
  uint8_t* pcm;        // kChunkFrames frames as the decoder gives them
  float* planar;       // the same frames per channel, kChunkFrames each
  OutputPlan plan;     // of the last qv_sound_plan
  char problem[160];   // why it cannot be saved, from qv_sound_plan
  char warning[200];   // what the last plan changed (a loop dropped), or empty
  uint8_t header[kWaveHeaderBytes + kSmplChunkBytes];
};

// The chunk buffers and the controller, made once per sound; false when memory is short.
bool PrepareRendering(WebSound* sound) {
  const uint32_t channels = GetChannels(sound->decoder);
  if (sound->pcm == nullptr) {
    sound->pcm = static_cast<uint8_t*>(
        HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(kChunkFrames) * GetBlockAlign(sound->decoder)));
    sound->planar =
        static_cast<float*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(kChunkFrames) * channels * 4));
  }
  if (sound->fade == nullptr) sound->fade = CreateLoopFade(sound->decoder);
  return sound->pcm != nullptr && sound->planar != nullptr && sound->fade != nullptr;
}

float SampleToFloat(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 1: return static_cast<float>(static_cast<int32_t>(p[0]) - 128) / 128.0f;  // stored unsigned
    case 2: return static_cast<float>(static_cast<int16_t>(ReadLE16(p))) / 32768.0f;
    case 3: {
      const uint32_t v = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                         static_cast<uint32_t>(p[2]) << 24;
      return static_cast<float>(static_cast<int32_t>(v) >> 8) / 8388608.0f;
    }
    default: return static_cast<float>(static_cast<double>(static_cast<int32_t>(ReadLE32(p))) / 2147483648.0);
  }
}

// Why the last qv_sound_open failed, as qv_archive_result keeps its reason:
// the page's worker runs one call at a time.
OpenRefusal lastRefusal = {};

}  // namespace

extern "C" {

// Opens the sound at `path`, or null (qv_sound_refusal then says why). A
// sound whose container is only assumed (headerless OKI ADPCM) opens too:
// the page decides by its name.
EMSCRIPTEN_KEEPALIVE WebSound* qv_sound_open(const char* path) {
  lastRefusal = {};
  SoundStream* stream = CreateFileStream(path);
  if (stream == nullptr) return nullptr;
  Decoder* dec = OpenDecoderExplained(stream, &lastRefusal);
  stream->ops->Release(stream);  // the decoder holds its own reference
  if (dec == nullptr) return nullptr;
  ApplyGameLoop(dec, path);  // the loop files of the dropped folder, where the page put them beside the sound
  WebSound* sound = static_cast<WebSound*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WebSound)));
  if (sound == nullptr) {
    CloseDecoder(dec);
    return nullptr;
  }
  sound->decoder = dec;
  sound->playable = CheckLayout(LayoutOf(dec), kPageLayout) == LayoutFault::kNone;
  return sound;
}

// The reason of the container that refused the file of the last failed
// qv_sound_open, or "" when no container recognised it.
EMSCRIPTEN_KEEPALIVE const char* qv_sound_refusal() {
  return lastRefusal.container != nullptr ? lastRefusal.reason : "";
}

EMSCRIPTEN_KEEPALIVE void qv_sound_close(WebSound* sound) {
  if (sound == nullptr) return;
  DestroyLoopFade(sound->fade);
  CloseDecoder(sound->decoder);
  HeapFree(GetProcessHeap(), 0, sound->pcm);
  HeapFree(GetProcessHeap(), 0, sound->planar);
  HeapFree(GetProcessHeap(), 0, sound);
}

EMSCRIPTEN_KEEPALIVE const char* qv_sound_container(const WebSound* sound) {
  return GetContainer(sound->decoder)->name;
}

// The file-name extensions the sound's container goes by (lower case, no dot), null past the last.
EMSCRIPTEN_KEEPALIVE const char* qv_sound_extension(const WebSound* sound, uint32_t i) {
  const ContainerInfo* container = GetContainer(sound->decoder);
  return i < kMaxContainerExtensions ? container->extensions[i] : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* qv_sound_codec(const WebSound* sound) {
  return GetCodecName(GetCodecId(sound->decoder));
}

// The numbers of the sound's table row, in the order of the page's kInfoFields.
EMSCRIPTEN_KEEPALIVE void qv_sound_info(const WebSound* sound, int32_t* out) {
  const Decoder* dec = sound->decoder;
  out[0] = static_cast<int32_t>(GetSampleRate(dec));
  out[1] = static_cast<int32_t>(GetChannels(dec));
  out[2] = static_cast<int32_t>(GetBitsPerSample(dec));
  out[3] = static_cast<int32_t>(GetBlockAlign(dec));
  out[4] = static_cast<int32_t>(GetTotalFrames(dec));
  out[5] = static_cast<int32_t>(GetLoopFrames(dec));
  out[6] = GetLengthMs(dec);
  // Without a sample rate both are unknown (-1), as `quorvane info` shows them.
  out[7] = GetSampleRate(dec) != 0 ? GetLoopMs(dec) : -1;
  out[8] = GetSampleRate(dec) != 0 ? GetBitRate(dec) : -1;
  out[9] = GetContainer(dec)->assumed ? 1 : 0;
  out[10] = sound->playable ? 1 : 0;
}

// Sets how the sound plays from here on (loops 0 = a loop repeats without
// end) and moves to `frame` of that playback. False when the sound cannot be
// rendered or memory is short.
EMSCRIPTEN_KEEPALIVE int qv_sound_start(WebSound* sound, uint32_t loops, uint32_t fadeMs, uint32_t frame) {
  if (!sound->playable || !PrepareRendering(sound)) return 0;
  OutputSettings settings;
  settings.loops = loops;
  settings.fadeSeconds = fadeMs / 1000.0;
  ApplyOutputPlan(sound->fade, PlanOutput(sound->decoder, settings, GetTotalFrames(sound->decoder)));
  SeekToFrame(sound->decoder, frame);
  return 1;
}

// Renders up to one chunk in the players' call size; fewer frames than a
// chunk mean the sound has ended. With `planar` the frames are also
// converted to floats per channel.
EMSCRIPTEN_KEEPALIVE uint32_t qv_sound_render(WebSound* sound, int planar) {
  const uint32_t blockAlign = GetBlockAlign(sound->decoder);
  uint32_t done = 0;
  while (done < kChunkFrames) {
    const uint32_t n = RenderWithFade(sound->fade, sound->pcm + static_cast<size_t>(done) * blockAlign, kRenderFrames);
    done += n;
    if (n < kRenderFrames) break;
  }
  if (planar != 0) {
    const uint32_t channels = GetChannels(sound->decoder);
    const uint32_t bytes = GetBitsPerSample(sound->decoder) / 8;
    for (uint32_t c = 0; c < channels; ++c) {
      float* out = sound->planar + static_cast<size_t>(c) * kChunkFrames;
      const uint8_t* in = sound->pcm + c * bytes;
      for (uint32_t i = 0; i < done; ++i, in += blockAlign) out[i] = SampleToFloat(in, bytes);
    }
  }
  return done;
}

// Plans a WAVE file of the sound as `quorvane decode -l LOOPS -f FADE` (or
// with `smpl`, -L) writes it, a loop past the data dropped as there: *frames
// gets its length. Returns why it cannot be written, or null.
EMSCRIPTEN_KEEPALIVE const char* qv_sound_plan(WebSound* sound, uint32_t loops, uint32_t fadeMs, int smpl,
                                               uint32_t* frames) {
  Decoder* dec = sound->decoder;
  const SampleLayout layout = LayoutOf(dec);
  const LayoutFault layoutFault = CheckLayout(layout, kPageLayout);
  if (layoutFault != LayoutFault::kNone) {
    DescribeLayoutFault(layoutFault, layout, sound->problem, sizeof sound->problem);
    return sound->problem;
  }
  OutputSettings settings;
  settings.loops = loops;
  settings.fadeSeconds = fadeMs / 1000.0;
  settings.loopChunk = smpl != 0;
  uint32_t decodable = 0;
  sound->plan = PlanWrittenOutput(dec, settings, true, &decodable);
  sound->warning[0] = '\0';
  if (sound->plan.loopDropped) DescribeDroppedLoop(dec, decodable, sound->warning, sizeof sound->warning);
  const PlanFault planFault = CheckPlan(sound->plan, layout.blockAlign, true);
  if (planFault != PlanFault::kNone) {
    DescribePlanFault(planFault, sound->plan, layout.blockAlign, sound->problem, sizeof sound->problem);
    return sound->problem;
  }
  *frames = static_cast<uint32_t>(sound->plan.frames);
  return nullptr;
}

// The warning of the last plan, as the command-line tool gives it, or an empty text.
EMSCRIPTEN_KEEPALIVE const char* qv_sound_plan_warning(const WebSound* sound) { return sound->warning; }

// Starts rendering the last plan from the sound's start. False when memory is short.
EMSCRIPTEN_KEEPALIVE int qv_sound_plan_start(WebSound* sound) {
  if (!sound->playable || !PrepareRendering(sound)) return 0;
  ApplyOutputPlan(sound->fade, sound->plan);
  SeekToFrame(sound->decoder, 0);
  return 1;
}

// The WAVE header of the last plan for `frames` frames; its size, the bytes at qv_sound_header.
EMSCRIPTEN_KEEPALIVE uint32_t qv_sound_wave_header(WebSound* sound, uint32_t frames) {
  return WriteWaveHeader(sound->header, LayoutOf(sound->decoder), frames, sound->plan.loopStart,
                         sound->plan.loopFrames);
}
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_sound_header(const WebSound* sound) { return sound->header; }

EMSCRIPTEN_KEEPALIVE const uint8_t* qv_sound_pcm(const WebSound* sound) { return sound->pcm; }
EMSCRIPTEN_KEEPALIVE const float* qv_sound_planar(const WebSound* sound) { return sound->planar; }
EMSCRIPTEN_KEEPALIVE uint32_t qv_sound_chunk_frames() { return kChunkFrames; }

// Decodes the sound once from its start with the loop off, as `quorvane
// info` counts it: *frames is how many frames decode, at most the stated
// count. With `columns`, for a playable sound, `peaks` gets the waveform: for
// each of that many equal stretches the lowest and highest sample of any
// channel, -1..1, as pairs. False when memory is short.
EMSCRIPTEN_KEEPALIVE int qv_sound_scan(WebSound* sound, uint32_t columns, float* peaks, uint32_t* frames) {
  Decoder* dec = sound->decoder;
  const uint32_t blockAlign = GetBlockAlign(dec);
  // The players' call size, in a buffer of at most 4 MiB.
  const uint32_t step = blockAlign > (4u << 20) / kRenderFrames ? 1 : kRenderFrames;
  uint8_t* buffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(step) * blockAlign));
  if (buffer == nullptr) return 0;
  const bool drawing = columns != 0 && sound->playable;
  for (uint32_t i = 0; drawing && i < 2 * columns; ++i) peaks[i] = 0;
  const uint64_t total = GetTotalFrames(dec);
  const uint32_t channels = GetChannels(dec);
  const uint32_t bytes = GetBitsPerSample(dec) / 8;
  SetLoopEnabled(dec, 0);
  SeekToFrame(dec, 0);
  uint64_t count = 0;
  for (;;) {
    const uint32_t got = RenderFrames(dec, buffer, step);
    for (uint32_t i = 0; drawing && i < got; ++i) {
      const uint32_t column = static_cast<uint32_t>((count + i) * columns / total);
      for (uint32_t c = 0; c < channels && column < columns; ++c) {
        const float v = SampleToFloat(buffer + static_cast<size_t>(i) * blockAlign + c * bytes, bytes);
        if (v < peaks[2 * column]) peaks[2 * column] = v;
        if (v > peaks[2 * column + 1]) peaks[2 * column + 1] = v;
      }
    }
    count += got;
    if (got < step || count >= total) break;
  }
  HeapFree(GetProcessHeap(), 0, buffer);
  SeekToFrame(dec, 0);
  *frames = static_cast<uint32_t>(count < total ? count : total);
  return 1;
}

// Of the stated frames, those the open found backed by the file's data: fewer
// where a codec that decodes at open plays what is missing as silence.
EMSCRIPTEN_KEEPALIVE uint32_t qv_sound_data_frames(const WebSound* sound) { return GetDataFrames(sound->decoder); }

}  // extern "C"
