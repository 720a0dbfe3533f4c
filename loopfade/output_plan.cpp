/*
 * Decides how many frames an output will have, with its loops and fade, and whether its sample
 * layout and length can be written. A front end's settings become an OutputPlan, which is checked
 * against the limits and then laid over a LoopFade, whose RenderWithFade stops at the planned
 * frame. Where the stated length is in doubt, the sound itself is decoded to find how much of it
 * exists. That probing moves the shared decoder and switches its looping off, so ApplyOutputPlan,
 * which sets looping again, has to come after it.
 */
#include "loopfade/output_plan.h"

#include <cmath>
#include <cstdio>

#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "platform/windows_api.h"

SampleLayout LayoutOf(const Decoder* dec) {
  return {GetSampleRate(dec), GetChannels(dec), GetBitsPerSample(dec), GetBlockAlign(dec)};
}

// The first fault found is the one reported. A rate of 0 is a fault only when the limits' minimum
// is above 0. The frame size must be exact: 2 channels of 24 bits need 6 bytes, so a blockAlign of
// 8 is refused.
LayoutFault CheckLayout(const SampleLayout& layout, const LayoutLimits& limits) {
  const uint32_t bits = layout.bitsPerSample;
  if (layout.sampleRate < limits.minSampleRate || layout.sampleRate > limits.maxSampleRate) {
    return layout.sampleRate == 0 ? LayoutFault::kNoSampleRate : LayoutFault::kSampleRate;
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return LayoutFault::kSampleWidth;
  if (layout.channels == 0 || layout.channels > limits.maxChannels) return LayoutFault::kChannels;
  if (layout.blockAlign != layout.channels * (bits / 8)) return LayoutFault::kFrameSize;
  if (limits.flac && bits == 32) return LayoutFault::kFlacWidth;
  return LayoutFault::kNone;
}

void DescribeLayoutFault(LayoutFault fault, const SampleLayout& layout, char* out, size_t size) {
  switch (fault) {
    case LayoutFault::kNone: snprintf(out, size, "%s", ""); break;
    case LayoutFault::kNoSampleRate: snprintf(out, size, "the file gives a sample rate of 0 Hz"); break;
    case LayoutFault::kSampleRate:
      snprintf(out, size, "the file gives a sample rate of %u Hz, which cannot be written", layout.sampleRate);
      break;
    case LayoutFault::kSampleWidth:
      snprintf(out, size, "the file gives %u-bit samples, which cannot be written", layout.bitsPerSample);
      break;
    case LayoutFault::kChannels:
      snprintf(out, size, "the file gives %u channels%s", layout.channels,
               layout.channels != 0 ? ", more than can be written" : "");
      break;
    case LayoutFault::kFrameSize:
      snprintf(out, size, "its frame size (%u bytes) does not match %u channels of %u bits", layout.blockAlign,
               layout.channels, layout.bitsPerSample);
      break;
    case LayoutFault::kFlacWidth: snprintf(out, size, "FLAC cannot hold 32-bit samples; write WAVE"); break;
  }
}

namespace {

// Room for `frames` frames in one render call, at most 4 MiB (one frame at
// least), from the heap; null when memory is short.
uint8_t* RenderScratch(const Decoder* dec, uint32_t* frames) {
  // Frames of up to 4096 bytes are taken 1024 at a time, 4096 * 1024 being exactly 4 MiB; larger
  // ones go singly.
  const uint32_t blockAlign = GetBlockAlign(dec);
  *frames = blockAlign > (4u << 20) / 1024 ? 1 : 1024;
  return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(*frames) * blockAlign));
}

}  // namespace

// Decodes the whole sound once, so it costs as much as playing it through. Without memory the
// stated length is believed. Otherwise the decoder is left at frame 0 with looping off.
uint32_t CountDecodableFrames(Decoder* dec) {
  const uint32_t total = GetTotalFrames(dec);
  uint32_t step = 0;
  uint8_t* scratch = RenderScratch(dec, &step);
  if (scratch == nullptr) return total;
  // With looping on, repeated frames would be counted as well.
  SetLoopEnabled(dec, 0);
  SeekToFrame(dec, 0);
  uint32_t frames = 0;
  for (;;) {
    const uint32_t got = RenderFrames(dec, scratch, step);
    frames += got;
    // A short call means the data ran out; the second test ends a sound whose length is a multiple
    // of the step, such as 2048 frames in two full calls.
    if (got < step || frames >= total) break;
  }
  HeapFree(GetProcessHeap(), 0, scratch);
  SeekToFrame(dec, 0);
  return frames < total ? frames : total;
}

// Tries only the last frame, far cheaper than a full count. A length of 0 returns first, since
// total - 1 would wrap.
bool DataReachTheEnd(Decoder* dec) {
  const uint32_t total = GetTotalFrames(dec);
  if (total == 0) return true;
  uint8_t* scratch = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, GetBlockAlign(dec)));
  if (scratch == nullptr) return true;
  SetLoopEnabled(dec, 0);
  SeekToFrame(dec, total - 1);
  const bool reached = RenderFrames(dec, scratch, 1) == 1;
  HeapFree(GetProcessHeap(), 0, scratch);
  SeekToFrame(dec, 0);
  return reached;
}

// The loop region ends at the last frame: 1000 frames with a loop of 400 are reported as frames
// 600 to 999.
void DescribeDroppedLoop(const Decoder* dec, uint32_t decodableFrames, char* out, size_t size) {
  const uint32_t total = GetTotalFrames(dec);
  snprintf(out, size,
           "its loop (frames %u to %u) lies past the %u frames that decode: the loop is dropped and the sound plays "
           "once",
           total - GetLoopFrames(dec), total - 1, decodableFrames);
}

OutputPlan PlanOutput(const Decoder* dec, const OutputSettings& settings, uint32_t decodableFrames) {
  const uint64_t total = GetTotalFrames(dec);
  const uint64_t loopFrames = GetLoopFrames(dec);
  const uint64_t decodable = decodableFrames < total ? decodableFrames : total;
  OutputPlan plan = {};
  // As the loop runs up to the last frame, frames missing at the end are missing from the loop.
  plan.loopDropped = loopFrames != 0 && !settings.ignoreLoop && decodable < total;
  const bool looping = loopFrames != 0 && !settings.ignoreLoop && !plan.loopDropped;
  const bool once = !looping || settings.loopChunk;
  const double loops = once ? 1 : settings.loops;
  // LoopFade takes whole passes only, so 2.5 becomes 3 here and fadeStart below holds the true
  // place. 0 stays 0 and means endless.
  plan.loops = static_cast<uint32_t>(std::ceil(loops));
  // A fade that rounds to 0 ms, such as 0.0004 s, also gets no fade frames below.
  plan.fadeMs = once ? 0 : static_cast<uint32_t>(std::lround(settings.fadeSeconds * 1000));
  if (looping && settings.loopChunk) {
    plan.loopStart = static_cast<uint32_t>(total - loopFrames);
    plan.loopFrames = static_cast<uint32_t>(loopFrames);
  }
  if (!looping) {
    // Played once: what decodes, at most the stated length.
    plan.fadeStart = decodable;
    plan.frames = decodable;
    return plan;
  }
  if (plan.loops == 0) {
    plan.fadeStart = plan.frames = kEndlessFrames;
    return plan;
  }
  // Whole passes in integers, as LoopFade counts them; a fraction of a pass
  // ends at the frame vgmstream-cli ends it.
  const double played = std::floor(loops * static_cast<double>(loopFrames));
  // With 1000 frames and a loop of 400, 2 loops give 1000 + 400 = 1400, and 2.5 give 600 + 1000 =
  // 1600. The 64-bit sum does not wrap at 2^32, so CheckPlan can see an excess.
  plan.fadeStart = loops == plan.loops ? total + (plan.loops - uint64_t{1}) * loopFrames
                                       : total - loopFrames + static_cast<uint64_t>(played);
  // Seconds times the rate, truncated, as vgmstream-cli counts a fade (0.7 s
  // at 44100 Hz is 30869.99...: 30869 frames). Whole seconds come out as
  // LoopFade's own MulDiv of milliseconds.
  plan.fadeFrames = plan.fadeMs == 0 ? 0 : static_cast<uint64_t>(settings.fadeSeconds * GetSampleRate(dec));
  plan.frames = plan.fadeStart + plan.fadeFrames;
  return plan;
}

OutputPlan PlanWrittenOutput(Decoder* dec, const OutputSettings& settings, bool wave, uint32_t* decodableFrames) {
  *decodableFrames = GetTotalFrames(dec);
  const OutputPlan stated = PlanOutput(dec, settings, *decodableFrames);
  const bool usesLoop = GetLoopFrames(dec) != 0 && !settings.ignoreLoop;
  const bool tooLong = CheckPlan(stated, GetBlockAlign(dec), wave) == PlanFault::kWaveTooLong;
  // The last frame is tried only for a sound whose loop is used; one played once keeps its stated
  // length unless that is too long for WAVE.
  if (!tooLong && !(usesLoop && !DataReachTheEnd(dec))) return stated;
  *decodableFrames = CountDecodableFrames(dec);
  return PlanOutput(dec, settings, *decodableFrames);
}

namespace {

// LoopFade holds positions in 32 bits, and RenderWithFade passes the fade length to MulDiv as a
// signed int.
bool FitsPositions(const OutputPlan& plan) { return plan.frames <= 0xFFFFFFFFull && plan.fadeFrames <= 0x7FFFFFFFull; }

}  // namespace

void ApplyOutputPlan(LoopFade* loopFade, const OutputPlan& plan) {
  ConfigureLoopFade(loopFade, plan.loops, plan.fadeMs);
  // Past 32 bits the controller keeps its own (wrapping) count, as a host's loop setting gives it.
  if (!loopFade->fading || !FitsPositions(plan)) return;
  // These replace the values ConfigureLoopFade just set, so they must follow it. They also end an
  // ignored or dropped loop at the frames that decode.
  loopFade->fadeStart = static_cast<uint32_t>(plan.fadeStart);
  loopFade->fadeFrames = static_cast<uint32_t>(plan.fadeFrames);
}

PlanFault CheckPlan(const OutputPlan& plan, uint32_t blockAlign, bool wave) {
  // Tested first, as the endless mark is not a length to measure; an endless plan therefore passes
  // for WAVE too.
  if (plan.frames == kEndlessFrames) return PlanFault::kNone;
  if (!FitsPositions(plan)) return PlanFault::kPastPositions;
  if (wave && WaveRiffSize(blockAlign, plan.frames, plan.loopFrames != 0) > kMaxRiffSize) {
    return PlanFault::kWaveTooLong;
  }
  return PlanFault::kNone;
}

void DescribePlanFault(PlanFault fault, const OutputPlan& plan, uint32_t blockAlign, char* out, size_t size) {
  switch (fault) {
    case PlanFault::kNone: snprintf(out, size, "%s", ""); break;
    case PlanFault::kPastPositions:
      snprintf(out, size, "too long: with these loops and this fade the sound would pass 2^32 frames");
      break;
    case PlanFault::kWaveTooLong:
      // The figure is in units of 10^9 bytes, where 4 GiB is about 4.29: 1.2 billion frames of 4
      // bytes show as 4.80 GB.
      snprintf(out, size, "too long for a WAVE file: %.2f GB of sound, over the 4 GiB a WAVE file can hold",
               static_cast<double>(plan.frames * blockAlign) / 1e9);
      break;
  }
}
