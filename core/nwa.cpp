// VisualArts NWA, a 44-byte header:
//   0x00(2): channels, 1 or 2
//   0x02(2): bits per sample, 8 or 16
//   0x04(4): sample rate, not 0
//   0x08(4): compression level 0..5, or -1 for stored PCM
//   0x10(4): block count
//   0x14(4): decoded size in bytes, not 0
//   0x18(4): size of the whole file (compressed) or 0 (stored)
//   0x1C(4): sample count, all channels together
//   0x20(4): samples per block, all channels together
//   0x24(4): samples in the last block, all channels together
//   0x2C: block count u32 absolute block offsets (compressed) or the samples
// A compressed block holds each channel's starting value stored plainly,
// then a bit stream (lowest bit first) with one 3-bit code per sample. The
// header is checked by the probe; this file sets the codec up.
#include "core/nwa.h"

#include <cstring>

#include "core/codec.h"
#include "core/pcm.h"
#include "platform/windows_api.h"

namespace {

// The bit reader with its state in locals; Save writes it back. Bits come
// lowest first. At the end of the input the byte is kept as 0xFF, so that the
// bits after it read as 1: every code that starts after the end is then code
// 7 with flag 1 (1s or failed reads either way), silence, which `ended` lets
// the piece decoder fill in without reading.
struct BitReader {
  Decoder* dec;
  uint32_t byte;
  uint32_t pos;
  uint32_t ended;

  explicit BitReader(Decoder* d) : dec(d), byte(d->inByte), pos(d->bitPos), ended(d->work.nwa.inputEnded) {}
  void Save() const {
    dec->inByte = static_cast<uint8_t>(byte);
    dec->bitPos = static_cast<uint8_t>(pos);
    dec->work.nwa.inputEnded = ended;
  }
  int Bit() {
    if (++pos > 7) {
      pos = 0;
      const int next = dec->inPos < dec->inFill ? dec->inBuf[dec->inPos++] : ReadInputByte(dec);
      byte = static_cast<uint8_t>(next);
      if (next < 0) {
        ended = 1;
        return -1;
      }
    }
    return static_cast<int>((byte >> pos) & 1);
  }
  int32_t Bits(int width) {
    int32_t value = 0;
    for (int i = 0;; ++i) {
      const int bit = Bit();
      if (bit < 0) return -1;
      value |= bit << i;
      if (i + 1 >= width) return value;
    }
  }
};

// The running value after a code's magnitude m (shifted) and sign bit. m is
// -1 where the input ended inside it, and the unsigned arithmetic keeps the
// wrap that a 32-bit running value has.
inline int32_t Step(int32_t value, uint32_t m, int shift, bool negative) {
  const uint32_t magnitude = m << shift;
  const uint32_t base = static_cast<uint32_t>(value);
  return static_cast<int32_t>(negative ? base - magnitude : base + magnitude);
}

// The magnitude of a code after its width-bit m and a sign bit; a sign lost
// at the end of the input counts as 1.
inline int32_t ApplyDelta(BitReader& bits, int32_t value, int width, int shift) {
  const uint32_t m = static_cast<uint32_t>(bits.Bits(width));
  return Step(value, m, shift, bits.Bit() != 0);
}

// The fields of one compression level: each code 1..6 and code 7 with flag 0
// read a magnitude and then a sign bit. Levels 0..2 narrow the fields as the
// level rises; levels 3..5 widen the small codes' field and keep the large one.
struct LevelFields {
  int smallBits;   // magnitude bits of codes 1..6
  int smallShift;  // their shift, less the code
  int largeBits;   // magnitude bits of code 7
  int largeShift;
};

LevelFields FieldsOf(int level) {
  if (level <= 2) return {4 - level, level + 2, 7 - level, level + 9};
  return {level + 2, 1, 7, 9};
}

inline int32_t DecodeCode(BitReader& bits, const LevelFields& fields, int32_t value) {
  const int code = bits.Bits(3) & 7;  // the end of the input (-1) reads as code 7
  if (code == 0) return value;
  if (code < 7) return ApplyDelta(bits, value, fields.smallBits, code + fields.smallShift);
  if (bits.Bit() != 0) return 0;  // flag 1, or the end of the input
  return ApplyDelta(bits, value, fields.largeBits, fields.largeShift);
}

// Where a code's fields lie, for one compression level, by its first 4 bits
// (the code, and for code 7 its flag): the magnitude after `header` bits,
// then the sign. Code 0 has a magnitude of no bits, which changes nothing;
// code 7 with flag 1 keeps nothing of the running value.
struct CodeShape {
  uint32_t magnitude;  // where the shifted magnitude lies once the code is moved
  uint8_t down;        // the magnitude's place in the code
  uint8_t up;          // the magnitude's shift
  uint8_t signAt;
  int16_t keep;  // all ones, or 0 where the value becomes 0
};

// The shapes, and the bits of the whole code by the first 4 bits as sixteen
// nibbles: the next code's place comes from a shift and a mask of this word
// rather than a load, which keeps the chain from one code to the next short.
struct CodeTable {
  CodeShape shape[16];
  uint64_t used;
};

void FillCodeTable(const LevelFields& fields, CodeTable* table) {
  const uint32_t small = static_cast<uint32_t>(fields.smallBits);
  const uint32_t large = static_cast<uint32_t>(fields.largeBits);
  table->used = 0;
  for (uint32_t first = 0; first < 16; ++first) {
    const uint32_t code = first & 7;
    CodeShape& shape = table->shape[first];
    uint32_t used;
    // A magnitude of `bits` bits after `header` bits, shifted by `shift`.
    const auto field = [](uint32_t header, uint32_t bits, uint32_t shift) {
      return CodeShape{((1u << bits) - 1) << shift, static_cast<uint8_t>(header), static_cast<uint8_t>(shift),
                       static_cast<uint8_t>(header + bits), -1};
    };
    if (code == 0) {
      shape = {0, 0, 0, 3, -1};
      used = 3;
    } else if (code < 7) {
      shape = field(3, small, code + static_cast<uint32_t>(fields.smallShift));
      used = 3 + small + 1;
    } else if ((first & 8) != 0) {
      shape = {0, 0, 0, 4, 0};
      used = 4;
    } else {
      shape = field(4, large, static_cast<uint32_t>(fields.largeShift));
      used = 4 + large + 1;
    }
    table->used |= static_cast<uint64_t>(used) << (4 * first);
  }
}

// DecodeCode over bits already in a 64-bit window, lowest first, at least
// one longest code of them. The code picks table entries rather than
// branches: random codes would mispredict every one.
inline int32_t DecodeWindowCode(uint64_t& window, uint32_t& avail, const CodeTable& table, int32_t value) {
  const uint32_t first = static_cast<uint32_t>(window) & 15;
  const uint32_t used = static_cast<uint32_t>(table.used >> (4 * first)) & 15;
  const CodeShape& shape = table.shape[first];
  const uint32_t magnitude = (static_cast<uint32_t>(window >> shape.down) << shape.up) & shape.magnitude;
  const bool negative = ((window >> shape.signAt) & 1) != 0;
  const uint32_t base = static_cast<uint32_t>(value);
  const uint32_t stepped = negative ? base - magnitude : base + magnitude;
  window >>= used;
  avail -= used;
  return static_cast<int32_t>(stepped & static_cast<uint32_t>(static_cast<int32_t>(shape.keep)));
}

// Decodes frames from f on while the input buffer holds their bits, with the
// bit reader's state in locals: a 64-bit window refilled 8 bytes at a time,
// one bounds check per refill. Hands the reader back exactly where the last
// frame ended, so that the byte-by-byte reader goes on from there at the
// buffer's end. Returns the frame it stopped at.
template <bool kWide, uint32_t kChannels>
uint32_t DecodeBufferedFrames(Decoder* dec, BitReader& bits, const CodeTable& table, int32_t* value, uint8_t*& out,
                              uint32_t f, uint32_t frames) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the window loads 8 bytes as one little-endian word");
  constexpr uint32_t kFrameBits = kChannels * 12;  // the longest codes, at every level
  const uint8_t* const in = dec->inBuf;
  const uint32_t fill = dec->inFill;
  uint32_t pos = dec->inPos;
  // The unread bits of the current byte come first.
  uint32_t avail = bits.pos >= 7 ? 0 : 7 - bits.pos;
  uint64_t window = avail == 0 ? 0 : bits.byte >> (bits.pos + 1);
  uint8_t* o = out;
  for (; f < frames; ++f) {
    if (avail < kFrameBits) {
      if (fill - pos < 8) break;
      uint64_t word;
      memcpy(&word, in + pos, sizeof(word));  // the first byte lowest
      // The bits of a part byte above the window are read again by the next refill.
      window |= word << avail;
      pos += (63 - avail) >> 3;
      avail |= 56;
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
      value[c] = DecodeWindowCode(window, avail, table, value[c]);
      if (kWide) {
        WriteLE16(o, value[c]);
        o += 2;
      } else {
        *o++ = static_cast<uint8_t>(static_cast<uint32_t>(value[c]) + 128u);
      }
    }
  }
  out = o;
  // Whole unread bytes go back to the buffer; the unread bits of a part
  // byte stay in the current byte, at its top.
  dec->inPos = pos - (avail >> 3);
  const uint32_t part = avail & 7;
  bits.pos = 7 - part;
  if (part != 0) bits.byte = static_cast<uint32_t>(window << (8 - part)) & 0xFFu;
  return f;
}

// Decodes the next piece of the current block into blockBuffer: as many
// frames as are left, at most as many as the fixed area holds.
inline void PutValue(uint8_t*& out, bool wide, int32_t value) {
  // No clamp: the running value wraps as it is written. 8-bit PCM is
  // unsigned, centred on 128.
  if (wide) {
    WriteLE16(out, static_cast<uint32_t>(value));
    out += 2;
  } else {
    *out++ = static_cast<uint8_t>(static_cast<uint32_t>(value) + 128u);
  }
}

// Level 5 mono: after a code 0, one bit; 1 starts a run of 2 more bits, or
// of 8 more where those 2 are 3, of samples that repeat the value before the
// next code. The run carries over into the next piece, never the next block.
template <bool kWide>
void DecodeRunPiece(Decoder* dec, BitReader& bits, const LevelFields& fields, int32_t& value, uint8_t* out,
                    uint32_t frames) {
  NwaState& nwa = dec->work.nwa;
  for (uint32_t f = 0; f < frames; ++f) {
    if (bits.ended) {
      value = 0;
      nwa.runLeft = 0;
      memset(out, kWide ? 0 : 128, static_cast<size_t>(frames - f) * (kWide ? 2 : 1));
      return;
    }
    if (nwa.runLeft != 0) {
      --nwa.runLeft;
    } else {
      const int code = bits.Bits(3) & 7;
      if (code != 0) {
        // Not a run: the code read again from its first bit would cost a
        // copy of the reader; decode its fields from here instead.
        if (code < 7) {
          value = ApplyDelta(bits, value, fields.smallBits, code + fields.smallShift);
        } else if (bits.Bit() != 0) {
          value = 0;
        } else {
          value = ApplyDelta(bits, value, fields.largeBits, fields.largeShift);
        }
      } else if (bits.Bit() == 1) {
        int32_t run = bits.Bits(2);
        if (run == 3) run = bits.Bits(8);
        nwa.runLeft = run < 0 ? 0 : static_cast<uint32_t>(run);
      }
    }
    PutValue(out, kWide, value);
  }
}

// Decodes the next piece of the current block into blockBuffer: as many
// frames as are left, at most as many as the fixed area holds.
template <bool kWide, uint32_t kChannels>
void DecodePieceOf(Decoder* dec) {
  NwaState& nwa = dec->work.nwa;
  constexpr uint32_t kPieceFrames = kNwaFixedBlockBytes / (kChannels * (kWide ? 2 : 1));
  const uint32_t frames = nwa.framesLeft < kPieceFrames ? nwa.framesLeft : kPieceFrames;
  const LevelFields fields = FieldsOf(nwa.compressionLevel);
  int32_t value[kChannels];
  for (uint32_t c = 0; c < kChannels; ++c) value[c] = dec->predictor[c];
  BitReader bits(dec);
  uint8_t* out = nwa.blockBuffer;
  if (kChannels == 1 && nwa.compressionLevel == 5) {
    DecodeRunPiece<kWide>(dec, bits, fields, value[0], out, frames);
  } else {
    CodeTable table;
    FillCodeTable(fields, &table);
    for (uint32_t f = 0; f < frames; ++f) {
      if (bits.ended) {
        // The rest is silence: a header may name blocks far longer than the data.
        for (uint32_t c = 0; c < kChannels; ++c) value[c] = 0;
        memset(out, kWide ? 0 : 128, static_cast<size_t>(frames - f) * kChannels * (kWide ? 2 : 1));
        break;
      }
      f = DecodeBufferedFrames<kWide, kChannels>(dec, bits, table, value, out, f, frames);
      if (f == frames) break;
      // A frame across the end of the input buffer, or at the end of the input.
      for (uint32_t c = 0; c < kChannels; ++c) {
        value[c] = DecodeCode(bits, fields, value[c]);
        PutValue(out, kWide, value[c]);
      }
    }
  }
  bits.Save();
  for (uint32_t c = 0; c < kChannels; ++c) dec->predictor[c] = value[c];
  nwa.framesLeft -= frames;
  nwa.blockFill = frames * dec->blockAlign;
  nwa.blockPos = 0;
}

void DecodePiece(Decoder* dec) {
  const bool wide = dec->bitsPerSample == 16;
  if (dec->channels == 1) {
    wide ? DecodePieceOf<true, 1>(dec) : DecodePieceOf<false, 1>(dec);
  } else {
    wide ? DecodePieceOf<true, 2>(dec) : DecodePieceOf<false, 2>(dec);
  }
}

// Starts block nextBlock and decodes its first piece into blockBuffer; 0
// when no block is left.
int NwaLoadBlock(Decoder* dec) {
  NwaState& nwa = dec->work.nwa;
  nwa.blockFill = 0;
  nwa.blockPos = 0;
  nwa.framesLeft = 0;
  nwa.inputEnded = 0;
  nwa.runLeft = 0;
  if (nwa.nextBlock >= nwa.intactBlocks) return 0;
  StreamSeek(dec, nwa.blockOffsets[nwa.nextBlock]);
  ++nwa.nextBlock;
  RefillInput(dec);

  const bool wide = dec->bitsPerSample == 16;
  for (uint32_t c = 0; c < dec->channels; ++c) {
    if (wide) {
      const int low = ReadInputByte(dec);
      const int high = ReadInputByte(dec);
      dec->predictor[c] = static_cast<int16_t>(static_cast<uint16_t>(low + 256 * high));
    } else {
      dec->predictor[c] = static_cast<int8_t>(static_cast<uint8_t>(ReadInputByte(dec)));
    }
  }
  const uint32_t samples = nwa.nextBlock == nwa.blockCount ? nwa.lastBlockSamples : nwa.samplesPerBlock;
  nwa.framesLeft = samples / dec->channels;
  dec->bitPos = 8;  // the first bit comes from a fresh byte
  DecodePiece(dec);
  return 1;
}

// Moves to the next piece, or the next block; 0 when no block is left.
int NextPiece(Decoder* dec) {
  if (dec->work.nwa.framesLeft == 0) return NwaLoadBlock(dec);
  DecodePiece(dec);
  return 1;
}

// Copies up to `frames` frames out of the blocks; fewer where they end.
uint32_t CopyFrames(Decoder* dec, uint8_t* out, uint32_t frames) {
  NwaState& nwa = dec->work.nwa;
  // Counted in bytes: after a seek into a block whose full size is no whole
  // number of frames, a frame may span two blocks.
  const uint64_t wanted = uint64_t{frames} * dec->blockAlign;
  uint64_t copied = 0;
  while (copied < wanted) {
    // A piece can be empty (a block of fewer samples than channels): go on
    // rather than copy a byte that no block wrote.
    while (nwa.blockPos >= nwa.blockFill) {
      if (!NextPiece(dec)) return static_cast<uint32_t>(copied / dec->blockAlign);
    }
    const uint32_t held = nwa.blockFill - nwa.blockPos;
    const uint32_t n = wanted - copied < held ? static_cast<uint32_t>(wanted - copied) : held;
    memcpy(out, nwa.blockBuffer + nwa.blockPos, n);
    out += n;
    nwa.blockPos += n;
    copied += n;
  }
  return frames;
}

// Every block starts afresh from its stored values: the block that holds
// `frame` is decoded forward from its start, the frames before it skipped.
void PositionAt(Decoder* dec, uint32_t frame) {
  NwaState& nwa = dec->work.nwa;
  const uint32_t offset = dec->blockAlign * frame;
  nwa.nextBlock = offset / nwa.bytesPerBlock;
  NwaLoadBlock(dec);
  uint32_t inBlock = offset % nwa.bytesPerBlock;
  const uint32_t pieceFrames = kNwaFixedBlockBytes / dec->blockAlign;
  while (inBlock >= nwa.blockFill && nwa.framesLeft != 0) {
    inBlock -= nwa.blockFill;
    if (nwa.inputEnded) {
      // Silence from here to the block's end: skip the whole pieces before
      // the target without decoding them.
      const uint32_t pieces = inBlock / (pieceFrames * dec->blockAlign);
      const uint32_t skipped = pieces < (nwa.framesLeft - 1) / pieceFrames ? pieces : (nwa.framesLeft - 1) / pieceFrames;
      nwa.framesLeft -= skipped * pieceFrames;
      inBlock -= skipped * pieceFrames * dec->blockAlign;
    }
    DecodePiece(dec);
  }
  nwa.blockPos = inBlock;
  dec->streamFrame = frame;
}

bool Looping(const Decoder* dec) { return dec->loopEnabled != 0 && dec->loopFrames != 0; }

// With looping on, the loop's end jumps back to its start (a loop that the
// game's own files give may end before the data do).
uint32_t NwaDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  uint32_t done = 0;
  while (done < frames) {
    uint32_t want = frames - done;
    if (Looping(dec)) {
      if (dec->streamFrame >= dec->totalFrames) PositionAt(dec, dec->totalFrames - dec->loopFrames);
      if (want > dec->totalFrames - dec->streamFrame) want = dec->totalFrames - dec->streamFrame;
    }
    const uint32_t got = CopyFrames(dec, out + static_cast<size_t>(done) * dec->blockAlign, want);
    done += got;
    dec->streamFrame += got;
    if (got < want) break;
  }
  return done;
}

void NwaSeek(Decoder* dec, uint32_t frame) {
  if (frame == 0) {
    ResetDecoder(dec);
    return;
  }
  if (Looping(dec) && frame >= dec->totalFrames) {
    // The place inside the loop that continuous playback would have reached.
    PositionAt(dec, dec->totalFrames - dec->loopFrames + (frame - dec->totalFrames) % dec->loopFrames);
    dec->currentFrame = frame;
    return;
  }
  PositionAt(dec, frame - 1);
  dec->currentFrame = frame - 1;
  uint8_t scratch[4];  // one frame: at most 2 channels of 2 bytes
  PlayFrames(dec, scratch, 1);
}

// Back to block 0, decoded at once; the block load positions the stream.
void NwaReset(Decoder* dec) {
  dec->work.nwa.nextBlock = 0;
  NwaLoadBlock(dec);
}

}  // namespace

const CodecEntries kNwaDpcmCodec = {
    .id = kCodecNwaDpcm,
    .name = "NWA-DPCM",
    .decode = NwaDecode,
    .seek = NwaSeek,
    .reset = NwaReset,
    .close = NwaFreeTables,
};

ProbeResult NwaSetUp(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  const uint32_t blockCount = ReadLE32(header + 0x10);
  const uint32_t fileSize = ReadLE32(header + 0x18);
  const uint32_t samplesPerBlock = ReadLE32(header + 0x20);
  const uint32_t lastBlockSamples = ReadLE32(header + 0x24);
  const uint64_t bytesPerBlock = uint64_t{((dec->bitsPerSample + 7) >> 3)} * samplesPerBlock;
  // A last block larger than a full one is no NWA block layout, and a block
  // size past 32 bits leaves the seek without a block number.
  if (lastBlockSamples > samplesPerBlock || blockCount > kNwaMaxBlockCount || bytesPerBlock > 0xFFFFFFFFu) {
    wsprintfA(why->text, "with %u blocks of %u samples, the last of %u: no block layout; not decoded", blockCount,
              samplesPerBlock, lastBlockSamples);
    return kProbeReject;
  }
  if (kNwaHeaderBytes + uint64_t{4} * blockCount > streamSize) {
    wsprintfA(why->text, "cut short inside its table of %u blocks (%u of %u bytes in the file): not decoded",
              blockCount, streamSize, fileSize);
    return kProbeReject;
  }

  NwaState& nwa = dec->work.nwa;
  nwa.blockOffsets = nwa.fixedOffsets;
  if (blockCount > kNwaFixedBlockCount) {
    nwa.blockOffsets =
        static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(uint32_t) * static_cast<size_t>(blockCount)));
    if (nwa.blockOffsets == nullptr) return Refuse(why, "whose block table does not fit in memory: not decoded");
  }
  StreamSeek(dec, kNwaHeaderBytes);
  // One read for the whole table (one per entry would cost the host's file up
  // to 16 Mi calls), each entry then taken from its own bytes in place.
  uint8_t* entries = reinterpret_cast<uint8_t*>(nwa.blockOffsets);
  if (StreamRead(dec, entries, 4 * blockCount) != 4 * blockCount) {
    NwaFreeTables(dec);
    return Refuse(why, "whose block table cannot be read: not decoded");
  }
  // A file cut short (its header names more bytes than it holds; the probe
  // refuses one that holds more) plays the blocks that are there whole; every
  // offset must still lie inside the size the header names.
  uint32_t intact = blockCount;
  for (uint32_t i = 0; i < blockCount; ++i) {
    const uint32_t offset = ReadLE32(entries + 4 * i);
    nwa.blockOffsets[i] = offset;
    if (offset >= fileSize) {
      NwaFreeTables(dec);
      wsprintfA(why->text, "whose block %u starts at %u, past its end at %u: not decoded", i, offset, fileSize);
      return kProbeReject;
    }
  }
  for (uint32_t i = 0; i < blockCount && intact == blockCount; ++i) {
    const uint32_t end = i + 1 < blockCount ? nwa.blockOffsets[i + 1] : fileSize;
    if (end > streamSize || nwa.blockOffsets[i] >= streamSize) intact = i;
  }

  nwa.compressionLevel = static_cast<int32_t>(ReadLE32(header + 0x08));
  nwa.blockCount = blockCount;
  nwa.intactBlocks = intact;
  nwa.samplesPerBlock = samplesPerBlock;
  nwa.bytesPerBlock = static_cast<uint32_t>(bytesPerBlock);
  nwa.lastBlockSamples = lastBlockSamples;
  nwa.blockFill = 0;
  nwa.blockPos = 0;
  nwa.nextBlock = 0;
  nwa.framesLeft = 0;
  nwa.inputEnded = 0;
  nwa.runLeft = 0;
  // A block yields its samples / channels frames: in stereo, a block of an
  // odd count holds one sample no frame plays, so the sound is as long as
  // its blocks' frames, not its sample count over the channels.
  const uint64_t frames = uint64_t{samplesPerBlock / dec->channels} * (blockCount - 1) +
                          lastBlockSamples / dec->channels;
  if (frames * dec->blockAlign < dec->pcmBytes) dec->pcmBytes = static_cast<uint32_t>(frames * dec->blockAlign);
  UseCodec(dec, kNwaDpcmCodec);
  return kProbeAccept;
}

void NwaFreeTables(Decoder* dec) {
  NwaState& nwa = dec->work.nwa;
  if (nwa.blockOffsets != nullptr && nwa.blockOffsets != nwa.fixedOffsets) {
    HeapFree(GetProcessHeap(), 0, nwa.blockOffsets);
  }
  nwa.blockOffsets = nwa.fixedOffsets;
}

