// "Raw-PCM": stored linear PCM delivered as stored, looping by repositioning
// the stream. "Ulaw-PCM": 8-bit G.711 mu-law expanded to 16-bit through a table.
// Both read the stream directly, not through the buffered reader.
#include "core/pcm.h"

#include "core/codec.h"

namespace {

// Increments of the mu-law expansion: fifteen of each segment's step, then
// the jump into the next segment.
constexpr uint8_t kUlawIncrements[127] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   2,   3,   3,   3,   3,   3,   3,
    3,   3,   3,   3,   3,   3,   3,   3,   3,   5,   7,   7,   7,   7,   7,   7,   7,   7,   7,   7,   7,   7,
    7,   7,   7,   11,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  15,  23,  31,  31,
    31,  31,  31,  31,  31,  31,  31,  31,  31,  31,  31,  31,  31,  47,  63,  63,  63,  63,  63,  63,  63,  63,
    63,  63,  63,  63,  63,  63,  63,  95,  127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 191, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

uint32_t RawRead(Decoder* dec, uint8_t* out, uint32_t frames) {
  return StreamRead(dec, out, frames * dec->blockAlign) / dec->blockAlign;
}

void RawSeekStream(Decoder* dec) { StreamSeek(dec, dec->dataOffset + dec->streamFrame * dec->blockAlign); }

uint32_t RawDecode(Decoder* dec, uint8_t* out, uint32_t count) {
  uint32_t delivered = 0;
  while (dec->loopEnabled != 0 && dec->loopFrames != 0) {
    // The request ends before the end of the sound.
    if (static_cast<uint64_t>(count) + dec->streamFrame < dec->totalFrames) break;
    // A position past the end (reached with looping off) has nothing left
    // before the loop end: go straight to the loop start.
    const uint32_t want = dec->streamFrame < dec->totalFrames ? dec->totalFrames - dec->streamFrame : 0;
    const uint32_t got = RawRead(dec, out, want);
    delivered += got;
    count -= got;
    out += got * dec->blockAlign;
    dec->streamFrame = dec->totalFrames - dec->loopFrames;
    RawSeekStream(dec);
    if (got < want) return delivered;  // the data ended early
  }
  if (count == 0) return delivered;
  const uint32_t got = RawRead(dec, out, count);
  dec->streamFrame += got;
  return delivered + got;
}

void RawSeek(Decoder* dec, uint32_t frame) {
  dec->currentFrame = frame;
  if (dec->loopEnabled != 0 && dec->loopFrames != 0 && frame >= dec->totalFrames) {
    // The place inside the loop that continuous playback would have reached.
    dec->streamFrame = dec->totalFrames - dec->loopFrames + (frame - dec->totalFrames) % dec->loopFrames;
  } else {
    dec->streamFrame = frame;
  }
  RawSeekStream(dec);
}

uint32_t UlawDecode(Decoder* dec, uint8_t* out, uint32_t count) {
  const uint32_t n = count * dec->channels;
  // Read into the second half of the output area and expand upwards: a
  // 16-bit write at 2i never overtakes the byte at n + i not yet read.
  uint8_t* stored = out + n;
  const uint32_t got = StreamRead(dec, stored, n);
  for (uint32_t i = 0; i < got; ++i) WriteLE16(out + 2 * i, dec->work.ulaw.table[stored[i]]);
  return got / dec->channels;
}

void UlawSeek(Decoder* dec, uint32_t frame) {
  StreamSeek(dec, dec->dataOffset + frame * dec->channels);
  dec->currentFrame = frame;
}

}  // namespace

void BuildUlawTable(UlawState* state) {
  int32_t sum = 0;
  for (int k = 0; k <= 126; ++k) {
    sum += 4 * kUlawIncrements[k] + 4;
    state->table[126 - k] = -sum;
    state->table[254 - k] = sum;
  }
  state->table[127] = 0;
  state->table[255] = 0;
}

const CodecEntries kRawPcmCodec = {
    .id = kCodecRawPcm,
    .name = "Raw-PCM",
    .decode = RawDecode,
    .seek = RawSeek,
    .reset = RewindStream,
    .close = nullptr,
};
const CodecEntries kUlawPcmCodec = {
    .id = kCodecUlawPcm,
    .name = "Ulaw-PCM",
    .decode = UlawDecode,
    .seek = UlawSeek,
    .reset = RewindStream,
    .close = nullptr,
};
