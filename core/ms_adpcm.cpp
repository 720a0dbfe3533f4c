// Microsoft ADPCM in the KID "WAF" container:
//   0x00(4): "WAF" and a zero byte
//   0x06(2): channels, 1 or 2
//   0x08(4): sample rate
//   0x10(2): block size in bytes
//   0x14(2): samples per block, per channel
//   0x16(2): K, coefficient pairs, at most 256
//   0x18(4*K): pairs of s16 coefficients
//   0x18+4*K(4): data size in bytes
//   0x1C+4*K: the blocks, back to back
// The blocks are standard Microsoft ADPCM, but each block header is read from
// the byte that follows the previous block's last code, not from the block's
// stored position: only a seek uses the block size.
#include "core/ms_adpcm.h"

#include <cstring>

#include "core/decoder.h"

namespace {

// The Microsoft ADPCM adaptation table, by the 4-bit code.
static constexpr int16_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                            768, 614, 512, 409, 307, 230, 230, 230};

constexpr int32_t kMinDelta = 16;

// The block state knows the channel of the next sample.
int32_t NextSample(Decoder* dec, uint32_t /*channel*/) { return MsDecodeSample(dec); }

uint32_t MsDecode(Decoder* dec, uint8_t* out, uint32_t frames) { return DecodeSampleFrames(dec, out, frames, NextSample); }

// Every target goes straight to its block, forward or backward.
void MsSeek(Decoder* dec, uint32_t frame) {
  const MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t block = frame / ms.samplesPerBlock;
  StreamSeek(dec, dec->dataOffset + block * ms.blockBytes);
  RefillInput(dec);
  MsReadBlockHeader(dec);
  dec->currentFrame = block * ms.samplesPerBlock;
  SkipForwardTo(dec, frame, NextSample);
}

}  // namespace

const CodecEntries kMsAdpcmCodec = {MsDecode, MsSeek};

int32_t ReadInputS16(Decoder* dec) {
  const int low = ReadInputByte(dec);
  const int high = ReadInputByte(dec);
  return static_cast<int16_t>(static_cast<uint16_t>(low + 256 * high));
}

void MsReadBlockHeader(Decoder* dec) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const int first = ReadInputByte(dec);
  // The index is a byte; the end marker -1 is kept out of the table range.
  ms.coefIndex[0] = first & 0xFF;
  if (dec->channels == 2) {
    ms.coefIndex[1] = ReadInputByte(dec) & 0xFF;
    ms.delta[0] = ReadInputS16(dec);
    ms.delta[1] = ReadInputS16(dec);
    ms.sample1[0] = ReadInputS16(dec);
    ms.sample1[1] = ReadInputS16(dec);
    ms.sample2[0] = ReadInputS16(dec);
    ms.sample2[1] = ReadInputS16(dec);
  } else {
    ms.delta[0] = ReadInputS16(dec);
    ms.sample1[0] = ReadInputS16(dec);
    ms.sample2[0] = ReadInputS16(dec);
  }
  ms.blockSample = 0;
  ms.blockChannel = 0;
  dec->bitPos = 0;  // a half-used code byte of the previous block is dropped
  ms.dataEnded = first < 0 ? 1 : 0;
}

int32_t MsDecodeSample(Decoder* dec) {
  MsAdpcmState& ms = dec->work.msAdpcm;
  const uint32_t c = ms.blockChannel;
  int32_t result;
  if (ms.blockSample < 2) {
    if (ms.dataEnded) return kEndOfData;
    result = ms.blockSample == 0 ? ms.sample2[c] : ms.sample1[c];
  } else {
    uint32_t code;
    if ((dec->bitPos & 1) == 0) {
      const int byte = ReadInputByte(dec);
      if (byte < 0) return kEndOfData;
      dec->inByte = static_cast<uint8_t>(byte & 0x0F);
      code = static_cast<uint32_t>(byte) >> 4;
    } else {
      code = dec->inByte;
    }
    dec->bitPos ^= 1;

    // 32-bit sums and products wrap; the shift is arithmetic.
    const uint32_t p = static_cast<uint32_t>(ms.coefIndex[c]);
    const uint32_t sum = static_cast<uint32_t>(ms.coef1[p]) * static_cast<uint32_t>(ms.sample1[c]) +
                         static_cast<uint32_t>(ms.coef2[p]) * static_cast<uint32_t>(ms.sample2[c]);
    const int32_t prediction = static_cast<int32_t>(sum) >> 8;
    const int32_t signedCode = code >= 8 ? static_cast<int32_t>(code) - 16 : static_cast<int32_t>(code);
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(prediction) +
                                               static_cast<uint32_t>(ms.delta[c]) * static_cast<uint32_t>(signedCode));
    result = value > 32767 ? 32767 : (value < -32768 ? -32768 : value);

    ms.sample2[c] = ms.sample1[c];
    ms.sample1[c] = result;
    const int32_t adapted =
        static_cast<int32_t>(static_cast<uint32_t>(kAdaptation[code]) * static_cast<uint32_t>(ms.delta[c])) >> 8;
    ms.delta[c] = adapted < kMinDelta ? kMinDelta : adapted;
  }

  if (++ms.blockChannel == dec->channels) {
    ms.blockChannel = 0;
    // The next header starts at the byte after the last code taken.
    if (++ms.blockSample == ms.samplesPerBlock) MsReadBlockHeader(dec);
  }
  return result;
}

ProbeResult ProbeWaf(Decoder* dec, const uint8_t* header, uint32_t) {
  if (memcmp(header, "WAF\0", 4) != 0) return kProbeNoMatch;
  const uint32_t pairs = ReadLE16(header + 0x16);
  if (pairs > kMsMaxCoefPairs) return kProbeReject;
  const uint32_t channels = ReadLE16(header + 0x06);
  const uint32_t blockBytes = ReadLE16(header + 0x10);
  const uint32_t samplesPerBlock = ReadLE16(header + 0x14);
  // Per-channel state and the header layout exist for one or two channels;
  // a zero block size or length would leave a division without a divisor.
  if (channels == 0 || channels > 2 || blockBytes == 0 || samplesPerBlock == 0) return kProbeReject;

  // The coefficients and the data size after them; a data size cut off by
  // the end of the stream reads as 0, like the header buffer.
  uint8_t table[4 * kMsMaxCoefPairs + 4] = {};
  StreamSeek(dec, 0x18);
  if (StreamRead(dec, table, 4 * pairs + 4) < 4 * pairs) return kProbeReject;

  MsAdpcmState& ms = dec->work.msAdpcm;
  memset(&ms, 0, sizeof(ms));
  for (uint32_t i = 0; i < pairs; ++i) {
    ms.coef1[i] = static_cast<int16_t>(ReadLE16(table + 4 * i));
    ms.coef2[i] = static_cast<int16_t>(ReadLE16(table + 4 * i + 2));
  }
  ms.blockBytes = blockBytes;
  ms.samplesPerBlock = samplesPerBlock;
  ms.coefPairs = pairs;
  ms.blockCount = ReadLE32(table + 4 * pairs) / blockBytes;

  dec->sampleRate = ReadLE32(header + 0x08);
  dec->channels = channels;
  dec->bitsPerSample = 16;
  dec->blockAlign = 2 * channels;
  dec->dataOffset = 0x1C + 4 * pairs;
  dec->pcmBytes = samplesPerBlock * dec->blockAlign * ms.blockCount;
  dec->loopFrames = 0;
  dec->codecId = kCodecMsAdpcm;
  dec->decode = kMsAdpcmCodec.decode;
  dec->seek = kMsAdpcmCodec.seek;
  return kProbeAccept;
}
