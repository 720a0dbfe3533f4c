// What a decode writes, decided once for every front end: whether the
// sound's sample layout can be written at all (with the reason when not), and
// the output plan (how many frames come out for a loop count, a fade and the
// ignore-loop setting, where the fade starts, which loop a "smpl" chunk marks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "loopfade/wave_header.h"

struct Decoder;
struct LoopFade;

SampleLayout LayoutOf(const Decoder* dec);

// What an output takes besides whole frames of 8, 16, 24 or 32-bit samples.
struct LayoutLimits {
  uint32_t minSampleRate;  // 0 takes a rate of 0
  uint32_t maxSampleRate;
  uint32_t maxChannels;
  bool flac;  // FLAC holds no 32-bit samples
};
constexpr LayoutLimits kFileLayout = {1, 0xFFFFFFFFu, 0xFFFFFFFFu, false};

enum class LayoutFault : uint8_t {
  kNone,
  kNoSampleRate,
  kSampleRate,   // outside the output's range
  kSampleWidth,  // not 8, 16, 24 or 32 bits
  kChannels,     // none, or more than the output takes
  kFrameSize,    // the frame size is not the channels' samples
  kFlacWidth,
};

LayoutFault CheckLayout(const SampleLayout& layout, const LayoutLimits& limits);
// The reason as one phrase ("the file gives 12-bit samples, ..."), lower
// case, without a full stop; at most `size` bytes with the NUL.
void DescribeLayoutFault(LayoutFault fault, const SampleLayout& layout, char* out, size_t size);

// The frames that really decode from the start with the loop off, at most
// the stated count: the sound is decoded once, then put back at its start
// with its looping off.
uint32_t CountDecodableFrames(Decoder* dec);
// Whether the last stated frame decodes (one seek there and back): the data
// reach the end, unless a codec ends early inside them. Leaves the decoder
// at its start with its looping off.
bool DataReachTheEnd(Decoder* dec);

// How a decode plays a looping sound.
struct OutputSettings {
  // Passes through the whole sound before the fade; fractions as vgmstream-cli
  // takes them (2.5: half a loop more). 0 repeats a loop without end.
  double loops = 2;
  // Seconds of fade-out after the last pass, in frames as vgmstream-cli
  // counts them (truncated).
  double fadeSeconds = 5;
  bool ignoreLoop = false;  // once through, the loop neither played nor marked
  bool loopChunk = false;   // once through, the loop marked for a "smpl" chunk
};

constexpr uint64_t kEndlessFrames = UINT64_MAX;

struct OutputPlan {
  uint32_t loops;       // whole passes LoopFade is configured with
  uint32_t fadeMs;      // and its fade, for the length it reports
  uint64_t fadeStart;   // in frames, loop passes counted
  uint64_t fadeFrames;
  uint64_t frames;      // that come out in all; kEndlessFrames for a loop without end
  uint32_t loopStart;   // the loop to mark; loopFrames 0 marks none
  uint32_t loopFrames;
  // The sound's loop lies past the frames that decode: it is dropped, and
  // the sound plays once through what decodes.
  bool loopDropped;
};

// `decodableFrames` is how many frames decode from the start with the loop
// off (GetTotalFrames when not counted): fewer than stated drop a loop, and
// a sound played once comes out at that length.
OutputPlan PlanOutput(const Decoder* dec, const OutputSettings& settings, uint32_t decodableFrames);
// The warning for a plan whose loop was dropped: where the loop lay and how
// many frames decode.
void DescribeDroppedLoop(const Decoder* dec, uint32_t decodableFrames, char* out, size_t size);
// The plan for the frames that will really be written. The stated length
// serves while it is honest; it is checked where it decides something: a
// loop to play or mark needs data up to the end, and a WAVE file too long
// for the stated length may hold what decodes (a header that states
// 0xFFFFFFFF bytes over a few frames). Then the sound is decoded once to
// count (*decodableFrames; the stated count otherwise).
OutputPlan PlanWrittenOutput(Decoder* dec, const OutputSettings& settings, bool wave, uint32_t* decodableFrames);
// Configures `loopFade` to render the plan, and leaves its decoder's looping
// as the plan needs it.
void ApplyOutputPlan(LoopFade* loopFade, const OutputPlan& plan);
enum class PlanFault : uint8_t {
  kNone,
  // Frame positions are 32-bit in the controller as in the decoder, its fade
  // length a signed 32-bit count: a plan past them cannot be rendered.
  kPastPositions,
  kWaveTooLong,  // more than a RIFF header can count
};

// A plan without end has no length to check (a player's, not a file's).
PlanFault CheckPlan(const OutputPlan& plan, uint32_t blockAlign, bool wave);
void DescribePlanFault(PlanFault fault, const OutputPlan& plan, uint32_t blockAlign, char* out, size_t size);
