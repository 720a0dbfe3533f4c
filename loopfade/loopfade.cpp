#include "loopfade/loopfade.h"

#include "core/decoder.h"
#include "platform/windows_api.h"

namespace {

// Scales `count` samples of `bytes` bytes each, in place. The product is 64-bit
// and the shift arithmetic; only the sample's own width of the result is kept.
void ScaleSamples(uint8_t* p, uint32_t count, uint32_t bytes, int64_t multiplier, int shift) {
  for (uint32_t i = 0; i < count; ++i, p += bytes) {
    switch (bytes) {
      case 1: {
        const int64_t v = static_cast<int64_t>(p[0]) - 128;
        p[0] = static_cast<uint8_t>(((v * multiplier) >> shift) ^ 0x80);
        break;
      }
      case 2: {
        const int64_t v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        const uint64_t r = static_cast<uint64_t>((v * multiplier) >> shift);
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(r >> 8);
        break;
      }
      case 3: {
        // Sign-extend the 24-bit value through the top of a 32-bit word.
        const uint32_t raw = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                             (static_cast<uint32_t>(p[2]) << 24);
        const int64_t v = static_cast<int32_t>(raw) >> 8;
        const uint64_t r = static_cast<uint64_t>((v * multiplier) >> shift);
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(r >> 8);
        p[2] = static_cast<uint8_t>(r >> 16);
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace

LoopFade* CreateLoopFade(Decoder* decoder) {
  LoopFade* loopFade = static_cast<LoopFade*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(LoopFade)));
  if (loopFade == nullptr) return nullptr;
  loopFade->decoder = decoder;
  ConfigureLoopFade(loopFade, 2, 5000);
  return loopFade;
}

void ConfigureLoopFade(LoopFade* loopFade, uint32_t loops, uint32_t fadeMs) {
  Decoder* dec = loopFade->decoder;
  const uint32_t loopFrames = GetLoopFrames(dec);
  if (loopFrames != 0 && loops != 0) {
    // Sums wrap at 32 bits, as the reported length does.
    loopFade->fadeStart = GetTotalFrames(dec) + loopFrames * (loops - 1);
    loopFade->fadeFrames = static_cast<uint32_t>(
        MulDiv(static_cast<int>(fadeMs), static_cast<int>(GetSampleRate(dec)), 1000));
    SetLoopEnabled(dec, 1);
    loopFade->lengthMs = fadeMs + (loops - 1) * static_cast<uint32_t>(GetLoopMs(dec)) +
                         static_cast<uint32_t>(GetLengthMs(dec));
    loopFade->fading = 1;
  } else {
    SetLoopEnabled(dec, loops == 0 ? 1 : 0);
    loopFade->lengthMs = static_cast<uint32_t>(GetLengthMs(dec));
    loopFade->fading = 0;
  }
}

uint32_t RenderWithFade(LoopFade* loopFade, uint8_t* out, uint32_t frames) {
  Decoder* dec = loopFade->decoder;
  if (!loopFade->fading) return RenderFrames(dec, out, frames);

  const uint32_t position = GetCurrentFrame(dec);
  const uint32_t fadeStart = loopFade->fadeStart;
  const uint32_t end = fadeStart + loopFade->fadeFrames;
  // A fade of 0 frames stops here at fadeStart, before the gain's division.
  if (position + frames > end) frames = end > position ? end - position : 0;
  const uint32_t rendered = frames > 0 ? RenderFrames(dec, out, frames) : 0;
  if (rendered == 0 || position + rendered <= fadeStart) return rendered;

  const uint32_t bytesPerSample = GetBitsPerSample(dec) / 8;
  if (bytesPerSample == 0 || bytesPerSample > 3) return rendered;  // other widths pass unchanged
  const uint32_t blockAlign = GetBlockAlign(dec);
  uint32_t skipped = 0;
  uint32_t intoFade = 0;
  if (position < fadeStart) {
    skipped = fadeStart - position;
  } else {
    intoFade = position - fadeStart;
  }
  // One gain for the whole call: the fade steps at the caller's chunk size.
  const int32_t g = MulDiv(static_cast<int>(intoFade), 512, static_cast<int>(loopFade->fadeFrames));
  const int64_t multiplier = kFadeGain[g & 63];
  const int shift = (g >> 6) + 8;
  // Only whole samples inside a frame's blockAlign bytes are touched.
  uint32_t samplesPerFrame = GetChannels(dec);
  if (samplesPerFrame * bytesPerSample > blockAlign) samplesPerFrame = blockAlign / bytesPerSample;
  uint8_t* frame = out + static_cast<size_t>(skipped) * blockAlign;
  for (uint32_t i = skipped; i < rendered; ++i, frame += blockAlign) {
    ScaleSamples(frame, samplesPerFrame, bytesPerSample, multiplier, shift);
  }
  return rendered;
}

uint32_t GetLoopFadeLengthMs(const LoopFade* loopFade) { return loopFade->lengthMs; }

void DestroyLoopFade(LoopFade* loopFade) {
  if (loopFade != nullptr) HeapFree(GetProcessHeap(), 0, loopFade);
}
