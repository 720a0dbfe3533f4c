// The WAVE header every decode writes: a 16-byte PCM format chunk, an
// optional "smpl" chunk with one forward loop (as samplers read it), then the
// data chunk's head. Plain numbers in, bytes out: the archive plug-ins use it
// as the player front ends do.
#pragma once

#include <cstdint>

// A sound's sample layout as a WAVE header states it.
struct SampleLayout {
  uint32_t sampleRate;
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t blockAlign;  // bytes per frame
};

constexpr uint32_t kWaveHeaderBytes = 44;
constexpr uint32_t kSmplChunkBytes = 8 + 60;
// What a RIFF header can count: everything after its first 8 bytes.
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;

// The header's size, with a "smpl" chunk or not.
inline uint32_t WaveHeaderBytes(bool loop) { return kWaveHeaderBytes + (loop ? kSmplChunkBytes : 0); }
// The RIFF size of a WAVE file of `frames` frames (the data padded to an even size).
uint64_t WaveRiffSize(uint32_t blockAlign, uint64_t frames, bool loop);
// Writes WaveHeaderBytes(loopFrames != 0) bytes for `frames` frames; a loop
// of `loopFrames` frames from `loopStart` goes into "smpl". Sizes are stored
// modulo 2^32: callers check WaveRiffSize against kMaxRiffSize first.
uint32_t WriteWaveHeader(uint8_t* out, const SampleLayout& layout, uint64_t frames, uint32_t loopStart,
                         uint32_t loopFrames);
