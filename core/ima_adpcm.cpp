// IMA-style ADPCM with the step table carried in a 196-byte header:
//   0x00(4): sample rate, 44100 or 22050
//   0x04(2): channels, 1 or 2
//   0x06(2): always 1
//   0x08(178): 89 u16 step sizes
//   0xBC(4): frame count
//   0xC0(4): offset of the first code byte
// The codes follow without blocks: high nibble first, one nibble phase for
// the whole stream, so a stereo byte is one frame (left high, right low).
#include "core/ima_adpcm.h"

#include "core/decoder.h"

namespace {

constexpr uint32_t kStepCount = 89;

// The standard IMA index adjustment, by the code's magnitude bits.
static constexpr int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

int32_t DecodeSample(Decoder* dec, uint32_t channel) {
  uint32_t code;
  if ((dec->bitPos & 1) == 0) {
    const int byte = ReadInputByte(dec);
    if (byte < 0) return kEndOfData;
    dec->inByte = static_cast<uint8_t>(byte);
    code = dec->inByte >> 4;
  } else {
    code = dec->inByte & 0x0F;
  }
  dec->bitPos ^= 1;

  const uint32_t magnitude = code & 7;
  int8_t& index = dec->stepIndex[channel];
  // One product and one shift: rounds differently from the shift-and-add form.
  int32_t diff = (dec->work.imaAdpcm.stepTable[index] * static_cast<int32_t>(2 * magnitude + 1)) >> 3;
  if (code & 8) diff = -diff;

  int32_t value = dec->predictor[channel] + diff;
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  dec->predictor[channel] = value;

  int next = index + kIndexAdjust[magnitude];
  if (next < 0) next = 0;
  if (next > static_cast<int>(kStepCount) - 1) next = kStepCount - 1;
  index = static_cast<int8_t>(next);
  return value;
}

uint32_t ImaDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  return DecodeSampleFrames(dec, out, frames, DecodeSample);
}

// No block structure: a backward seek replays from the start of the data.
void ImaSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  SkipForwardTo(dec, frame, DecodeSample);
}

}  // namespace

const CodecEntries kImaAdpcmCodec = {ImaDecode, ImaSeek};

// Only the rate and the channel word are examined. A stream shorter than the
// header reads its missing fields as 0 from the zero-filled header buffer.
ProbeResult ProbeIma(Decoder* dec, const uint8_t* header, uint32_t) {
  const uint32_t rate = ReadLE32(header);
  const uint32_t layout = ReadLE32(header + 0x04);
  if ((rate != 44100 && rate != 22050) || (layout != 0x00010001 && layout != 0x00010002)) return kProbeNoMatch;

  for (uint32_t i = 0; i < kStepCount; ++i) {
    dec->work.imaAdpcm.stepTable[i] = static_cast<int32_t>(ReadLE16(header + 0x08 + 2 * i));
  }
  dec->sampleRate = rate;
  dec->channels = ReadLE16(header + 0x04);
  dec->bitsPerSample = 16;
  dec->blockAlign = 2 * dec->channels;
  dec->dataOffset = ReadLE32(header + 0xC0);
  dec->pcmBytes = ReadLE32(header + 0xBC) * dec->blockAlign;
  dec->loopFrames = 0;
  dec->codecId = kCodecImaAdpcm;
  dec->decode = kImaAdpcmCodec.decode;
  dec->seek = kImaAdpcmCodec.seek;
  return kProbeAccept;
}
