// "OKI-ADPCM": 4-bit OKI (Dialogic) ADPCM, 12-bit predictor scaled to 16 bits.
// Each byte gives its LOW nibble first, the reverse of the usual OKI order.
#include "core/oki_adpcm.h"

#include "core/decoder.h"

namespace {

// The OKI/Dialogic step sizes, floor(16 x 1.1^i).
constexpr int16_t kOkiStepTable[49] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
};

// Step-index change by the nibble's magnitude bits (the standard's).
constexpr int8_t kOkiIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

int32_t OkiStep(Decoder* dec, uint32_t c) {
  int nibble;
  if ((dec->bitPos & 1) == 0) {
    const int byte = ReadInputByte(dec);
    if (byte < 0) return kEndOfData;
    dec->inByte = static_cast<uint8_t>(byte);
    nibble = byte & 0x0F;
  } else {
    nibble = dec->inByte >> 4;
  }
  dec->bitPos ^= 1;

  const int32_t step = kOkiStepTable[dec->stepIndex[c]];
  int32_t diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  if (nibble & 8) diff = -diff;

  int32_t predictor = dec->predictor[c] + diff;
  if (predictor > 2047) predictor = 2047;
  if (predictor < -2047) predictor = -2047;  // symmetric range
  dec->predictor[c] = predictor;

  int index = dec->stepIndex[c] + kOkiIndexChange[nibble & 7];
  if (index < 0) index = 0;
  if (index > 48) index = 48;
  dec->stepIndex[c] = static_cast<int8_t>(index);

  return predictor * 16;
}

uint32_t OkiDecode(Decoder* dec, uint8_t* out, uint32_t count) { return DecodeSampleFrames(dec, out, count, OkiStep); }

void OkiSeek(Decoder* dec, uint32_t target) {
  if (target < dec->currentFrame) ResetDecoder(dec);
  SkipForwardTo(dec, target, OkiStep);
}

}  // namespace

const CodecEntries kOkiAdpcmCodec = {OkiDecode, OkiSeek};
