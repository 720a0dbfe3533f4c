// What XA ADPCM (Konami Gungage) keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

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
