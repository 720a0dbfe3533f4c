// Circus VC-XPCM. The data after the 32-byte "XPCM" header is one LZ stream
// (coding type 1) or one zlib stream (type 3) of the same bytes; its frames
// carry no boundaries of their own, and the LZ history, a pending
// copy, the flag byte, the overlap and the low-pass all run on from frame to
// frame, so frames decode only in order from the first.
//
// Frame layout, 8192 bytes: 4096 high bytes of the 16-bit words, then two
// planes of 2048 bytes whose nibbles are the words' low bytes. Word 2i is the
// real and word 2i + 1 the imaginary part of coefficient i, zigzag-coded and
// scaled by a power of two per band of 256 coefficients.
#include "core/vc_xpcm.h"

#include <cmath>
#include <cstring>

#include "core/codec.h"


namespace {

// Band shifts, one row per value of the header's selector.
static constexpr uint8_t kShiftRows[4][8] = {
    {11, 11, 12, 12, 13, 13, 14, 14},
    {11, 11, 11, 12, 12, 12, 13, 14},
    {11, 11, 11, 11, 11, 12, 12, 13},
    {10, 10, 10, 11, 11, 11, 11, 11},
};

constexpr uint32_t kCoefficients = kVcFftSize / 2;
constexpr uint32_t kBandSize = 256;  // coefficients that share a shift
constexpr int32_t kLowPassGain = 29696;  // of 65536

// 0, 1, 2, 3 .. to 0, -1, 1, -2 ..: the halved word, its bits flipped when odd.
inline int32_t Zigzag(int32_t word) { return (word >> 1) ^ -(word & 1); }

// Hands out pcmFrame and decodes the next frame when a byte of it is wanted.
// A null `out` discards (the seek's last step).
uint32_t VcDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  VcXpcmState& vc = dec->work.vcXpcm;
  const uint64_t want = static_cast<uint64_t>(frames) * dec->blockAlign;
  uint64_t done = 0;
  while (done < want) {
    if (vc.outPos >= kVcOutputBytes) {
      if (vc.frameEnded) break;  // the frame the input ran out in has been played
      VcDecodeFrame(dec);
    }
    const uint64_t left = want - done;
    const uint32_t run = left < kVcOutputBytes - vc.outPos ? static_cast<uint32_t>(left) : kVcOutputBytes - vc.outPos;
    if (out != nullptr) {
      memcpy(out, vc.pcmFrame + vc.outPos, run);
      out += run;
    }
    vc.outPos += run;
    done += run;
  }
  return static_cast<uint32_t>(done / dec->blockAlign);
}

// A backward seek replays from the first frame; a forward seek that leaves
// the frame being played runs only the LZ stage over the frames in between,
// so the low-pass skips them and the crossfade starts from silence.
void VcSeek(Decoder* dec, uint32_t frame) {
  if (frame < dec->currentFrame) ResetDecoder(dec);
  if (frame <= dec->currentFrame) return;
  VcXpcmState& vc = dec->work.vcXpcm;
  const uint64_t played = static_cast<uint64_t>(dec->currentFrame) * dec->blockAlign;
  // The frame in pcmFrame: the next one is decoded only when a byte of it is
  // wanted, so after exactly k frames' bytes frame k - 1 is still loaded.
  const uint64_t loaded = played == 0 ? 0 : (played - 1) / kVcOutputBytes;
  const uint64_t offset = static_cast<uint64_t>(frame - 1) * dec->blockAlign;
  const uint64_t target = offset / kVcOutputBytes;
  if (target > loaded) {
    // Once the input has ended and no copy is pending, every further frame
    // is zeros: the rest of the skip changes nothing.
    for (uint64_t n = target - loaded - 1; n > 0 && !(vc.frameEnded && vc.lzCopyLeft == 0); --n) VcLzFill(dec);
    memset(vc.overlap, 0, sizeof vc.overlap);
    VcDecodeFrame(dec);
  }
  vc.outPos = static_cast<uint32_t>(offset % kVcOutputBytes);
  dec->currentFrame = frame - 1;
  // The last frame before the target is stepped over without being stored:
  // no scratch buffer, whatever blockAlign the header gives.
  PlayFrames(dec, nullptr, 1);
}

}  // namespace

const CodecEntries kVcXpcmCodec = {
    .id = kCodecVcXpcm,
    .name = "VC-XPCM",
    .decode = VcDecode,
    .seek = VcSeek,
    .reset = VcReset,
    .close = nullptr,
};

void VcBuildTables(VcXpcmState* vc, uint32_t shiftRow) {
  vc->shiftRow = shiftRow & 3;
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < kVcQuarterSineSize; ++i) {
    vc->quarterSine[i] = static_cast<int16_t>(std::floor(4096.0 * std::sin(i * kPi / 2048.0)));
  }
  for (uint32_t h = kVcFftSize / 2; h >= kVcLastBlock; h >>= 1) {
    const uint32_t step = 2048 / h;
    for (uint32_t j = 0; j < h / 2; ++j) {
      vc->twiddleC[VcTwiddleOffset(h) + j] = vc->quarterSine[1024 - j * step];
      vc->twiddleS[VcTwiddleOffset(h) + j] = vc->quarterSine[j * step];
    }
  }
}

namespace {

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  VcXpcmState* vc = static_cast<VcXpcmState*>(opaque);
  const uint64_t bytes = (uint64_t{items} * size + 15) & ~uint64_t{15};
  if (bytes > kVcInflateArenaSize - vc->arenaUsed) return Z_NULL;
  void* block = vc->arena + vc->arenaUsed;
  vc->arenaUsed += static_cast<uint32_t>(bytes);
  return block;
}

// The arena is the Decoder's: nothing is given back before it goes.
void ArenaFree(voidpf, voidpf) {}

}  // namespace

bool VcUseInflate(VcXpcmState* vc, uint32_t pcmBytes) {
  vc->deflated = 1;
  // The inflated bytes that the header's length needs: a whole frame's for
  // every frame begun. Inflate stops there, so a stream that holds more is
  // cut at the stated size.
  const uint64_t frames = (uint64_t{pcmBytes} + kVcOutputBytes - 1) / kVcOutputBytes;
  vc->inflateLeft = frames * kVcFrameBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames * kVcFrameBytes);
  vc->arenaUsed = 0;
  memset(&vc->inflater, 0, sizeof vc->inflater);
  vc->inflater.zalloc = ArenaAlloc;
  vc->inflater.zfree = ArenaFree;
  vc->inflater.opaque = vc;
  return inflateInit(&vc->inflater) == Z_OK;
}

void VcReset(Decoder* dec) {
  RewindInput(dec);
  if (dec->work.vcXpcm.deflated) {
    VcXpcmState& vc = dec->work.vcXpcm;
    // Back to the stream's start with the state and window already set up.
    inflateReset(&vc.inflater);
    const uint64_t frames = (uint64_t{dec->pcmBytes} + kVcOutputBytes - 1) / kVcOutputBytes;
    vc.inflateLeft = frames * kVcFrameBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames * kVcFrameBytes);
    vc.inflateEnded = 0;
  }
  VcXpcmState& vc = dec->work.vcXpcm;
  vc.lpfChannel = 0;
  vc.lpfChannels = dec->channels;
  memset(vc.lpfValue, 0, sizeof vc.lpfValue);
  vc.lzCopyLeft = 0;
  vc.lzCopyPos = 0;
  vc.lzWritePos = 0;
  memset(vc.lzWindow, 0, sizeof vc.lzWindow);
  memset(vc.overlap, 0, sizeof vc.overlap);
  VcDecodeFrame(dec);
}

namespace {

// `n` bytes of the pending copy, to the window and to `out`, as the byte at
// a time definition makes them: pieces that wrap neither position, each
// moved at once. A source behind the destination by less than the piece
// repeats its last `period` bytes, written in steps that never overlap, each
// as long as all before it; a source ahead is a forward copy, as memmove
// makes it.
void LzCopy(VcXpcmState* vc, uint8_t* out, uint32_t n) {
  uint32_t write = vc->lzWritePos;
  uint32_t copy = vc->lzCopyPos;
  while (n > 0) {
    uint32_t piece = n;
    if (piece > kVcWindowSize - write) piece = kVcWindowSize - write;
    if (piece > kVcWindowSize - copy) piece = kVcWindowSize - copy;
    uint8_t* to = vc->lzWindow + write;
    const uint8_t* from = vc->lzWindow + copy;
    if (copy < write && write - copy < piece) {
      // from[0, period + done) repeats with the period: copy all of it.
      const uint32_t period = write - copy;
      for (uint32_t done = 0; done < piece;) {
        const uint32_t k = period + done < piece - done ? period + done : piece - done;
        memcpy(to + done, from, k);
        done += k;
      }
    } else if (copy != write) {
      memmove(to, from, piece);
    }
    memcpy(out, to, piece);
    out += piece;
    n -= piece;
    write = (write + piece) & (kVcWindowSize - 1);
    copy = (copy + piece) & (kVcWindowSize - 1);
  }
  vc->lzWritePos = write;
  vc->lzCopyPos = copy;
}

// Inflates into the inflater's output until it is full, the input ends, or
// the stream ends or is damaged (then the result is not Z_OK).
int InflateInput(Decoder* dec) {
  z_stream& z = dec->work.vcXpcm.inflater;
  int result = Z_OK;
  while (z.avail_out > 0) {
    if (dec->inPos >= dec->inFill) {
      // A short refill marks the end of the data, as for ReadInputByte.
      if (dec->inFill != kInputBufferSize) break;
      RefillInput(dec);
      if (dec->inFill == 0) break;
    }
    z.next_in = dec->inBuf + dec->inPos;
    z.avail_in = dec->inFill - dec->inPos;
    result = inflate(&z, Z_NO_FLUSH);
    dec->inPos = dec->inFill - z.avail_in;
    if (result != Z_OK) break;
  }
  return result;
}

// Coding type 3: the frame's bytes inflated from the buffered input. A
// damaged stream ends the data where the damage is, as the end of the input
// does.
void InflateFill(Decoder* dec) {
  VcXpcmState& vc = dec->work.vcXpcm;
  z_stream& z = vc.inflater;
  const uint32_t want = vc.inflateLeft < kVcFrameBytes ? vc.inflateLeft : kVcFrameBytes;
  z.next_out = vc.lzFrame;
  z.avail_out = vc.inflateEnded ? 0 : want;
  // The stream's end, damage, or no room in the arena.
  if (InflateInput(dec) != Z_OK) vc.inflateEnded = 1;
  const uint32_t got = static_cast<uint32_t>(z.next_out - vc.lzFrame);
  vc.inflateLeft -= got;
  if (vc.inflateLeft == 0 && !vc.inflateEnded) {
    // All that the header's length needs, and the stream goes on: one byte
    // more says whether it holds more than that (a front end warns).
    uint8_t past;
    z.next_out = &past;
    z.avail_out = 1;
    InflateInput(dec);
    if (z.avail_out == 0) dec->dataPastLength = 1;
  }
  if (vc.inflateLeft == 0) vc.inflateEnded = 1;
  vc.frameEnded = got != kVcFrameBytes ? 1 : 0;
  memset(vc.lzFrame + got, 0, kVcFrameBytes - got);
}

}  // namespace

// Flag bits, lowest first, say literal (set) or copy token (clear). Tokens:
//   10Ldddddd  length 2, or 3 with L; distance d, or the next byte when d is 0
//   11lllldd   length l + 4; distance d << 8 | next byte
//   0x7F       length u16 + 2, then distance u16
//   0lllllll   length l + 4; distance u16
// A copy is produced a byte at a time, so it may overlap its own output and
// run on into the next frame. The end of the input stops the fill at once.
void VcLzFill(Decoder* dec) {
  VcXpcmState& vc = dec->work.vcXpcm;
  if (vc.deflated) {
    InflateFill(dec);
    return;
  }
  const auto readU16 = [dec]() -> int32_t {
    const int low = ReadInputByte(dec);
    if (low < 0) return -1;
    const int high = ReadInputByte(dec);
    return high < 0 ? -1 : low | (high << 8);
  };
  uint32_t i = 0;
  while (i < kVcFrameBytes) {
    if (vc.lzCopyLeft > 0) {
      const uint32_t run = vc.lzCopyLeft < kVcFrameBytes - i ? vc.lzCopyLeft : kVcFrameBytes - i;
      LzCopy(&vc, vc.lzFrame + i, run);
      i += run;
      vc.lzCopyLeft -= run;
      continue;
    }
    dec->bitPos = static_cast<uint8_t>(dec->bitPos << 1);
    if (dec->bitPos == 0) {
      const int flags = ReadInputByte(dec);
      if (flags < 0) break;
      dec->inByte = static_cast<uint8_t>(flags);
      dec->bitPos = 1;
    }
    if (dec->inByte & dec->bitPos) {
      const int literal = ReadInputByte(dec);
      if (literal < 0) break;
      vc.lzWindow[vc.lzWritePos] = static_cast<uint8_t>(literal);
      vc.lzFrame[i++] = static_cast<uint8_t>(literal);
      vc.lzWritePos = (vc.lzWritePos + 1) & (kVcWindowSize - 1);
      continue;
    }
    const int token = ReadInputByte(dec);
    if (token < 0) break;
    int32_t distance;
    if ((token & 0xC0) == 0x80) {
      vc.lzCopyLeft = (token & 0x20) ? 3 : 2;
      distance = token & 0x1F;
      if (distance == 0) distance = ReadInputByte(dec);
    } else if ((token & 0xC0) == 0xC0) {
      vc.lzCopyLeft = static_cast<uint32_t>(((token >> 2) & 0x0F) + 4);
      const int low = ReadInputByte(dec);
      distance = low < 0 ? -1 : ((token & 3) << 8) | low;
    } else {
      if (token == 0x7F) {
        const int32_t length = readU16();
        if (length < 0) break;
        vc.lzCopyLeft = static_cast<uint32_t>(length) + 2;
      } else {
        vc.lzCopyLeft = static_cast<uint32_t>(token & 0x7F) + 4;
      }
      distance = readU16();
    }
    // A distance cut off by the end of the input leaves the length set up
    // with the previous copy position.
    if (distance < 0) break;
    vc.lzCopyPos = (vc.lzWritePos - static_cast<uint32_t>(distance)) & (kVcWindowSize - 1);
  }
  vc.frameEnded = i != kVcFrameBytes ? 1 : 0;
  memset(vc.lzFrame + i, 0, kVcFrameBytes - i);
}

void VcUnpackWords(VcXpcmState* vc) {
  const uint8_t* high = vc->lzFrame;
  const uint8_t* planeA = vc->lzFrame + 4096;
  const uint8_t* planeB = vc->lzFrame + 6144;
  for (uint32_t k = 0; k < kCoefficients; ++k) {
    const uint32_t a = planeA[k];
    const uint32_t b = planeB[k];
    vc->fftRe[k] = static_cast<int32_t>((static_cast<uint32_t>(high[2 * k]) << 8) | (a & 0xF0) | (b >> 4));
    vc->fftIm[k] = static_cast<int32_t>((static_cast<uint32_t>(high[2 * k + 1]) << 8) | ((a & 0x0F) << 4) | (b & 0x0F));
  }
}

// Band by band, so that each loop has one shift and runs in vector steps.
void VcDequantise(VcXpcmState* vc) {
  const uint8_t* row = kShiftRows[vc->shiftRow];
  for (uint32_t band = 0; band < kCoefficients / kBandSize; ++band) {
    const uint32_t shift = row[band];
    int32_t* re = vc->fftRe + band * kBandSize;
    int32_t* im = vc->fftIm + band * kBandSize;
    for (uint32_t i = 0; i < kBandSize; ++i) {
      re[i] = static_cast<int32_t>(static_cast<uint32_t>(Zigzag(re[i])) << shift);
      im[i] = static_cast<int32_t>(static_cast<uint32_t>(Zigzag(im[i])) << shift);
    }
  }
  memset(vc->fftRe + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
  memset(vc->fftIm + kCoefficients, 0, sizeof(int32_t) * kCoefficients);
}

namespace {

inline int32_t Clamp16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// The filter over one frame's output samples, `channels` filters taking
// them in turn from lpfChannel on; 1 and 2 channels keep their values in
// registers. The filter value stays between its input and its last value,
// so the product fits 32 bits and the output fits 16.
template <uint32_t kChannels>
void LowPass(VcXpcmState* vc, const int32_t* head) {
  const uint32_t channels = kChannels != 0 ? kChannels : vc->lpfChannels;
  const auto input = [vc, head](uint32_t t) { return t < kVcOverlap ? head[t] : Clamp16(vc->fftRe[t] >> 10); };
  const auto step = [](int32_t& value, int32_t v) { value += ((v - value) * kLowPassGain) >> 16; };
  uint8_t* out = vc->pcmFrame;
  uint32_t c = vc->lpfChannel;
  if (kChannels == 1) {
    int32_t value = vc->lpfValue[0];
    for (uint32_t t = 0; t < kVcOutputSamples; ++t) {
      step(value, input(t));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(value));
    }
    vc->lpfValue[0] = value;
  } else if (kChannels == 2) {
    // An even count of samples: the pair starting at c, and c again after.
    int32_t first = vc->lpfValue[c], second = vc->lpfValue[c ^ 1];
    for (uint32_t t = 0; t < kVcOutputSamples; t += 2) {
      step(first, input(t));
      step(second, input(t + 1));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(first));
      WriteLE16(out + 2 * t + 2, static_cast<uint32_t>(second));
    }
    vc->lpfValue[c] = first;
    vc->lpfValue[c ^ 1] = second;
  } else {
    for (uint32_t t = 0; t < kVcOutputSamples; ++t) {
      step(vc->lpfValue[c], input(t));
      WriteLE16(out + 2 * t, static_cast<uint32_t>(vc->lpfValue[c]));
      c = c + 1 == channels ? 0 : c + 1;
    }
    vc->lpfChannel = c;
  }
}

}  // namespace

// The first 32 samples crossfade from the last frame's overlap, the last 32
// become the next one's; every sample is clamped, and those in between go
// through the low-pass to the output.
void VcSynthesise(VcXpcmState* vc) {
  int32_t head[kVcOverlap];
  for (uint32_t t = 0; t < kVcOverlap; ++t) {
    const int32_t v = vc->fftRe[t] >> 10;
    head[t] = Clamp16((static_cast<int32_t>(t) * v + static_cast<int32_t>(kVcOverlap - t) * vc->overlap[t]) >> 5);
  }
  for (uint32_t t = kVcOutputSamples; t < kVcFftSize; ++t) vc->overlap[t - kVcOutputSamples] = Clamp16(vc->fftRe[t] >> 10);
  switch (vc->lpfChannels) {
    case 1: LowPass<1>(vc, head); break;
    case 2: LowPass<2>(vc, head); break;
    default: LowPass<0>(vc, head); break;
  }
}

void VcDecodeFrame(Decoder* dec) {
  VcXpcmState* vc = &dec->work.vcXpcm;
  VcLzFill(dec);
  VcUnpackWords(vc);
  VcDequantise(vc);
  VcFft(vc);
  VcSynthesise(vc);
  vc->outPos = 0;
}
