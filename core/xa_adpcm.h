// XA ADPCM (Konami Gungage): headerless stereo PlayStation-style ADPCM in
// 32768-byte blocks, with loop points built in for known tracks.
#pragma once

#include <cstdint>

struct CodecEntries;
struct Decoder;

constexpr uint32_t kXaBlockBytes = 32768;
constexpr uint32_t kXaHalfBlockBytes = 16384;  // the left channel's frames, then the right's
constexpr uint32_t kXaFrameBytes = 16;
constexpr uint32_t kXaSamplesPerFrame = 28;
constexpr uint32_t kXaFramesPerBlock = 28672;  // 1024 frames of 28 samples

struct XaState {
  uint32_t frameOffset;  // of the current frame in each half-block, 0..16368
  int32_t loopBlock;     // where playback goes on when the stream runs out; negative = no loop
  uint32_t blockCount;   // whole blocks in the stream
  uint32_t framesPerBlock;
  uint32_t holding;  // the current frame pair is decoded into held
  int32_t held[kXaSamplesPerFrame][2];  // its samples, unclamped, left and right
  uint8_t blockBuffer[kXaBlockBytes];
};

extern const CodecEntries kXaAdpcmCodec;

// The probe's part once the first four frames pass: the block state and the
// loop, looked up from a hash of the first block (read from the stream).
// False for a stream too long for its decoded length to fit 32 bits.
bool XaSetUp(Decoder* dec, uint32_t streamSize);
