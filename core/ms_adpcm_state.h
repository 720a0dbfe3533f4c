// What Microsoft ADPCM (KID WAF) keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

constexpr uint32_t kMsMaxCoefPairs = 256;

struct MsAdpcmState {
  uint32_t blockBytes;       // only places a seek
  uint32_t blockCount;       // whole blocks in the data (a partial last one follows them)
  uint32_t samplesPerBlock;  // per channel, the two header samples included
  uint32_t blockSample;   // 0 and 1 are the header samples, 2 and up are coded
  uint32_t blockChannel;  // channel of the next sample
  int32_t coefIndex[2];
  int32_t delta[2];
  int32_t sample1[2];  // newest sample
  int32_t sample2[2];
  int32_t coef1[kMsMaxCoefPairs];  // slots past the header's pairs hold 0
  int32_t coef2[kMsMaxCoefPairs];
  uint8_t dataEnded;  // the input ended at a block header
};
