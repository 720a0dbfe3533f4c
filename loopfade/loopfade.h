// Loop count and fade-out for the front ends that do not loop forever: the
// sound runs through its loop region a set number of times, then fades out
// exponentially and ends. Sits between a front end and RenderFrames; it never
// reads the stream and needs no notice of seeks (it reads currentFrame on
// every call).
#pragma once

#include <cstdint>

struct Decoder;

struct LoopFade {
  Decoder* decoder;     // not owned: the front end closes it after this controller
  uint32_t fadeFrames;  // length of the fade
  uint32_t lengthMs;    // what the front end reports to its host
  uint32_t fadeStart;   // in currentFrame terms, loop repetitions counted
  uint8_t fading;       // 0: rendering passes straight through
};

// Configured at once with 2 loops and a 5000 ms fade; null when the allocation fails.
LoopFade* CreateLoopFade(Decoder* decoder);
// `loops` counts passes through the whole sound; 0 on a looping sound loops
// without end. May be called again at any time before rendering.
void ConfigureLoopFade(LoopFade* loopFade, uint32_t loops, uint32_t fadeMs);
// In place of RenderFrames: the frames produced, 0 once the fade has ended.
uint32_t RenderWithFade(LoopFade* loopFade, uint8_t* out, uint32_t frames);
uint32_t GetLoopFadeLengthMs(const LoopFade* loopFade);
// Frees the controller only.
void DestroyLoopFade(LoopFade* loopFade);

// Fade multipliers: entry j is floor(256 * 2^(-(j+1)/64)).
constexpr uint8_t kFadeGain[64] = {
    253, 250, 247, 245, 242, 239, 237, 234, 232, 229, 227, 224, 222, 219, 217, 215,
    212, 210, 208, 206, 203, 201, 199, 197, 195, 193, 191, 189, 186, 184, 182, 181,
    179, 177, 175, 173, 171, 169, 167, 165, 164, 162, 160, 158, 157, 155, 153, 152,
    150, 148, 147, 145, 144, 142, 141, 139, 138, 136, 135, 133, 132, 130, 129, 128,
};
