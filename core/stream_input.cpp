// The decoder's stream plumbing that codecs call: the render step, the reset
// to the start of the data, and the buffered input reader of the nibble and
// bit codecs.
#include <cstring>

#include "core/codec.h"

uint32_t PlayFrames(Decoder* dec, uint8_t* out, uint32_t frames) {
  uint32_t n = dec->codec->decode(dec, out, frames);
  if (dec->loopEnabled == 0 || dec->loopFrames == 0) {
    // Never more frames than the header states, even when the data holds more.
    if (dec->currentFrame >= dec->totalFrames) {
      n = 0;
    } else if (n >= dec->totalFrames - dec->currentFrame) {
      n = dec->totalFrames - dec->currentFrame;
    }
  }
  dec->currentFrame += n;
  return n;
}

void ResetDecoder(Decoder* dec) {
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    dec->predictor[c] = 0;
    dec->stepIndex[c] = 0;
  }
  dec->bitPos = 0;
  dec->currentFrame = 0;
  dec->streamFrame = 0;

  dec->codec->reset(dec);
}

void RewindStream(Decoder* dec) { StreamSeek(dec, dec->dataOffset); }

void RewindInput(Decoder* dec) {
  StreamSeek(dec, dec->dataOffset);
  RefillInput(dec);
}

void RefillInput(Decoder* dec) {
  dec->inPos = 0;
  const uint32_t got = StreamRead(dec, dec->inBuf, kInputBufferSize);
  dec->inFill = got < kInputBufferSize ? got : kInputBufferSize;  // a stream never gives more than asked
}

void TopUpInput(Decoder* dec) {
  if (dec->inFill != kInputBufferSize || dec->inPos == 0) return;
  const uint32_t kept = dec->inFill - dec->inPos;
  memmove(dec->inBuf, dec->inBuf + dec->inPos, kept);
  const uint32_t got = StreamRead(dec, dec->inBuf + kept, kInputBufferSize - kept);
  dec->inPos = 0;
  dec->inFill = kept + (got < kInputBufferSize - kept ? got : kInputBufferSize - kept);
}

int ReadInputByteRefill(Decoder* dec) {
  // A short refill marks the end of the data: no further read is tried.
  if (dec->inFill != kInputBufferSize) return -1;
  RefillInput(dec);
  if (dec->inFill == 0) return -1;
  return dec->inBuf[dec->inPos++];
}
