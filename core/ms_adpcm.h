// Microsoft ADPCM in the KID "WAF" container, coefficients carried in the file.
#pragma once

#include <cstdint>

#include "core/probe.h"

struct CodecEntries;

struct MsAdpcmState {
  uint32_t blockBytes;
  uint32_t blockCount;
  uint32_t samplesPerBlock;
  uint32_t coefPairs;
  uint32_t blockSample;
  uint32_t blockChannel;
  int32_t coefIndex[2];
  int32_t delta[2];
  int32_t sample1[2];
  int32_t sample2[2];
  int32_t coef1[256];
  int32_t coef2[256];
  uint8_t dataEnded;
};

extern const CodecEntries kMsAdpcmCodec;

ProbeResult ProbeWaf(Decoder* dec, const uint8_t* header, uint32_t streamSize);
// Reset step of the codec: reads the header of block 0.
void MsReadBlockHeader(Decoder* dec);
