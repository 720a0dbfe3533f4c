// "OKI-ADPCM": 4-bit OKI (Dialogic) ADPCM, 12-bit predictor scaled to 16 bits.
// Each byte gives its LOW nibble first, the reverse of the usual OKI order.
#include "core/oki_adpcm.h"

#include "core/codec.h"

namespace {

// The OKI/Dialogic step sizes, floor(16 x 1.1^i).
constexpr int16_t kOkiStepTable[49] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
};

// Step-index change by the nibble's magnitude bits (the standard's).
constexpr int8_t kOkiIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The predictor state, held in locals while a run is decoded.
struct OkiChannel {
  int32_t predictor;
  int index;
};

// One nibble: the single definition of the per-sample step and the runs.
inline int32_t ApplyCode(OkiChannel& ch, uint32_t nibble) {
  const int32_t step = kOkiStepTable[ch.index];
  int32_t diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  if (nibble & 8) diff = -diff;

  int32_t predictor = ch.predictor + diff;
  if (predictor > 2047) predictor = 2047;
  if (predictor < -2047) predictor = -2047;  // symmetric range
  ch.predictor = predictor;

  int index = ch.index + kOkiIndexChange[nibble & 7];
  if (index < 0) index = 0;
  if (index > 48) index = 48;
  ch.index = index;
  return predictor * 16;
}

int32_t OkiDecodeSample(Decoder* dec, uint32_t c) {
  const int read = ReadNibble<false>(dec);
  if (read < 0) return kEndOfData;
  const uint32_t nibble = static_cast<uint32_t>(read);
  dec->bitPos ^= 1;

  OkiChannel ch = {dec->predictor[c], dec->stepIndex[c]};
  const int32_t sample = ApplyCode(ch, nibble);
  dec->predictor[c] = ch.predictor;
  dec->stepIndex[c] = static_cast<int8_t>(ch.index);
  return sample;
}

// Whole bytes from the buffer, two frames each, with the state in locals.
// The stream is mono; any other layout goes sample by sample.
template <bool kWrite>
uint32_t OkiRunBytes(Decoder* dec, uint8_t*& out, uint32_t frames) {
  const uint8_t* in = dec->inBuf + dec->inPos;
  uint32_t bytes = dec->inFill - dec->inPos;
  if (bytes > frames / 2) bytes = frames / 2;
  OkiChannel ch = {dec->predictor[0], dec->stepIndex[0]};
  for (uint32_t i = 0; i < bytes; ++i) {
    PutSample16<kWrite>(out, ApplyCode(ch, in[i] & 0x0F));
    PutSample16<kWrite>(out, ApplyCode(ch, in[i] >> 4));
  }
  dec->predictor[0] = ch.predictor;
  dec->stepIndex[0] = static_cast<int8_t>(ch.index);
  dec->inPos += bytes;
  return 2 * bytes;
}

uint32_t OkiRun(Decoder* dec, uint8_t*& out, uint32_t frames) {
  if (dec->channels != 1 || (dec->bitPos & 1) != 0) return 0;
  return out != nullptr ? OkiRunBytes<true>(dec, out, frames) : OkiRunBytes<false>(dec, out, frames);
}

uint32_t OkiDecode(Decoder* dec, uint8_t* out, uint32_t count) {
  return DecodeFramesInRuns(dec, out, count, OkiRun, OkiDecodeSample);
}

}  // namespace

// No block structure: a backward seek replays from the start of the data.
const CodecEntries kOkiAdpcmCodec = {
    .id = kCodecOkiAdpcm,
    .name = "OKI-ADPCM",
    .decode = OkiDecode,
    .seek = SeekByReplay<OkiDecode>,
    .reset = RewindInput,
    .close = nullptr,
};
