// VisualArts NWA, a 44-byte header:
//   0x00(2): channels, 1 or 2
//   0x02(2): bits per sample, 8 or 16
//   0x04(4): sample rate, not 0
//   0x08(4): compression level 0..2, or -1 for stored PCM
//   0x10(4): block count
//   0x14(4): decoded size in bytes, not 0
//   0x18(4): size of the whole file (compressed) or 0 (stored)
//   0x1C(4): sample count, all channels together
//   0x20(4): samples per block, all channels together
//   0x24(4): samples in the last block, all channels together
//   0x2C: block count u32 absolute block offsets (compressed) or the samples
// A compressed block holds each channel's starting value stored plainly,
// then a bit stream (lowest bit first) with one 3-bit code per sample.
#include "core/nwa.h"

#include "core/decoder.h"
#include "core/pcm.h"
#include "platform/windows_api.h"

namespace {

constexpr uint32_t kNwaHeaderBytes = 0x2C;

uint32_t BytesPerSample(uint32_t bits) { return (bits + 7) >> 3; }

// The magnitude of a code after its width-bit m and a sign bit; a sign lost
// at the end of the input counts as 1. m is -1 there too, and the unsigned
// arithmetic keeps the wrap that a 32-bit running value has.
int32_t ApplyDelta(Decoder* dec, int32_t value, int width, int shift) {
  const uint32_t magnitude = static_cast<uint32_t>(NwaReadBits(dec, width)) << shift;
  const bool negative = NwaReadBit(dec) != 0;
  const uint32_t base = static_cast<uint32_t>(value);
  return static_cast<int32_t>(negative ? base - magnitude : base + magnitude);
}

int32_t DecodeCode(Decoder* dec, int32_t value) {
  const int level = dec->work.nwa.compressionLevel;
  const int code = NwaReadBits(dec, 3) & 7;  // the end of the input (-1) reads as code 7
  if (code == 0) return value;
  if (code < 7) return ApplyDelta(dec, value, 4 - level, code + level + 2);
  if (NwaReadBit(dec) != 0) return 0;  // flag 1, or the end of the input
  return ApplyDelta(dec, value, 7 - level, level + 9);
}

uint32_t NwaDecode(Decoder* dec, uint8_t* out, uint32_t frames) {
  NwaState& nwa = dec->work.nwa;
  uint32_t done = 0;
  uint32_t bytes = 0;
  while (done < frames) {
    // A block can decode to nothing (fewer samples than channels): go on to
    // the next one rather than copy a byte that no block wrote.
    while (nwa.blockPos >= nwa.blockFill) {
      if (!NwaLoadBlock(dec)) return done;
    }
    *out++ = nwa.blockBuffer[nwa.blockPos++];
    if (++bytes == dec->blockAlign) {
      bytes = 0;
      ++done;
    }
  }
  return done;
}

// Every block starts afresh from its stored values, so a seek decodes only
// the block that holds the target.
void NwaSeek(Decoder* dec, uint32_t frame) {
  if (frame == 0) {
    ResetDecoder(dec);
    return;
  }
  NwaState& nwa = dec->work.nwa;
  const uint32_t offset = dec->blockAlign * (frame - 1);
  nwa.nextBlock = offset / nwa.bytesPerBlock;
  NwaLoadBlock(dec);
  nwa.blockPos = offset % nwa.bytesPerBlock;
  dec->currentFrame = frame - 1;
  uint8_t scratch[4];  // one frame: at most 2 channels of 2 bytes
  RenderFrames(dec, scratch, 1);
}

void FreeIfHeap(void* block, const void* fixed) {
  if (block != nullptr && block != fixed) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace

const CodecEntries kNwaCodec = {NwaDecode, NwaSeek};

NwaHeaderKind NwaCheckHeader(const uint8_t* header, uint32_t streamSize) {
  const uint32_t channels = ReadLE16(header + 0x00);
  const uint32_t bits = ReadLE16(header + 0x02);
  const uint32_t rate = ReadLE32(header + 0x04);
  const uint32_t level = ReadLE32(header + 0x08);
  const uint32_t blockCount = ReadLE32(header + 0x10);
  const uint32_t pcmBytes = ReadLE32(header + 0x14);
  const uint32_t fileSize = ReadLE32(header + 0x18);
  const uint32_t sampleCount = ReadLE32(header + 0x1C);
  const uint32_t samplesPerBlock = ReadLE32(header + 0x20);
  const uint32_t lastBlockSamples = ReadLE32(header + 0x24);

  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 || pcmBytes == 0) return kNwaNone;
  // The counts must agree without wrapping 32 bits: counts that agree only
  // modulo 2^32 describe no real file, and would let a header that claims a
  // few samples demand blocks of gigabytes.
  if (uint64_t{sampleCount} * BytesPerSample(bits) != pcmBytes) return kNwaNone;
  if (level <= 2) {
    const bool consistent =
        fileSize == streamSize && blockCount != 0 && samplesPerBlock != 0 &&
        sampleCount == uint64_t{lastBlockSamples} + uint64_t{blockCount - 1} * samplesPerBlock;
    return consistent ? kNwaCompressed : kNwaNone;
  }
  if (level == 0xFFFFFFFF) {
    const bool consistent = fileSize == 0 && blockCount == 0 && samplesPerBlock == 0 && lastBlockSamples == 0 &&
                            streamSize == pcmBytes + kNwaHeaderBytes;
    return consistent ? kNwaUncompressed : kNwaNone;
  }
  return kNwaNone;
}

ProbeResult ProbeNwa(Decoder* dec, const uint8_t* header, uint32_t streamSize) {
  const NwaHeaderKind kind = NwaCheckHeader(header, streamSize);
  if (kind == kNwaNone) return kProbeNoMatch;

  dec->channels = ReadLE16(header + 0x00);
  dec->bitsPerSample = ReadLE16(header + 0x02);
  dec->sampleRate = ReadLE32(header + 0x04);
  dec->blockAlign = dec->channels * BytesPerSample(dec->bitsPerSample);
  dec->pcmBytes = ReadLE32(header + 0x14);
  dec->loopFrames = 0;
  if (kind == kNwaUncompressed) {
    dec->dataOffset = kNwaHeaderBytes;
    dec->codecId = kCodecRawPcm;
    dec->decode = kRawPcmCodec.decode;
    dec->seek = kRawPcmCodec.seek;
    return kProbeAccept;
  }

  const uint32_t blockCount = ReadLE32(header + 0x10);
  const uint32_t samplesPerBlock = ReadLE32(header + 0x20);
  const uint32_t lastBlockSamples = ReadLE32(header + 0x24);
  const uint64_t bytesPerBlock = uint64_t{BytesPerSample(dec->bitsPerSample)} * samplesPerBlock;
  // A last block larger than a full one would overrun the block buffer, an
  // offset table longer than the stream cannot be there, and a block size
  // past 32 bits cannot be allocated.
  if (lastBlockSamples > samplesPerBlock || kNwaHeaderBytes + uint64_t{4} * blockCount > streamSize ||
      bytesPerBlock > 0xFFFFFFFFu) {
    return kProbeReject;
  }

  NwaState& nwa = dec->work.nwa;
  nwa.blockOffsets = nwa.fixedOffsets;
  nwa.blockBuffer = nwa.fixedBlock;
  if (blockCount > kNwaFixedBlockCount) {
    nwa.blockOffsets =
        static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(uint32_t) * static_cast<size_t>(blockCount)));
  }
  // The buffer holds the largest block that is ever decoded: with a single
  // block that is the last one, however large the header says a full one is.
  const uint64_t largestBlock =
      blockCount == 1 ? uint64_t{BytesPerSample(dec->bitsPerSample)} * lastBlockSamples : bytesPerBlock;
  if (largestBlock > kNwaFixedBlockBytes) {
    nwa.blockBuffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(largestBlock)));
  }
  bool ok = nwa.blockOffsets != nullptr && nwa.blockBuffer != nullptr;
  if (ok) StreamSeek(dec, kNwaHeaderBytes);
  for (uint32_t i = 0; ok && i < blockCount; ++i) {
    uint8_t entry[4];
    ok = StreamRead(dec, entry, 4) == 4 && ReadLE32(entry) < streamSize;
    if (ok) nwa.blockOffsets[i] = ReadLE32(entry);
  }
  if (!ok) {
    NwaFreeTables(dec);
    return kProbeReject;
  }

  nwa.compressionLevel = static_cast<int32_t>(ReadLE32(header + 0x08));
  nwa.blockCount = blockCount;
  nwa.samplesPerBlock = samplesPerBlock;
  nwa.bytesPerBlock = static_cast<uint32_t>(bytesPerBlock);
  nwa.lastBlockSamples = lastBlockSamples;
  nwa.blockFill = 0;
  nwa.blockPos = 0;
  nwa.nextBlock = 0;
  dec->dataOffset = 0;
  dec->codecId = kCodecNwaDpcm;
  dec->decode = kNwaCodec.decode;
  dec->seek = kNwaCodec.seek;
  return kProbeAccept;
}

void NwaFreeTables(Decoder* dec) {
  NwaState& nwa = dec->work.nwa;
  FreeIfHeap(nwa.blockBuffer, nwa.fixedBlock);
  FreeIfHeap(nwa.blockOffsets, nwa.fixedOffsets);
  nwa.blockBuffer = nwa.fixedBlock;
  nwa.blockOffsets = nwa.fixedOffsets;
}

void NwaReset(Decoder* dec) {
  dec->work.nwa.nextBlock = 0;
  NwaLoadBlock(dec);
}

int NwaReadBit(Decoder* dec) {
  if (++dec->bitPos > 7) {
    dec->bitPos = 0;
    const int byte = ReadInputByte(dec);
    // Kept as 0xFF at the end, so that the bits after it read as 1: the
    // rest of the block then decodes as code 7 with flag 1, silence.
    dec->inByte = static_cast<uint8_t>(byte);
    if (byte < 0) return -1;
  }
  return (dec->inByte >> dec->bitPos) & 1;
}

int32_t NwaReadBits(Decoder* dec, int width) {
  int32_t value = 0;
  for (int i = 0;; ++i) {
    const int bit = NwaReadBit(dec);
    if (bit < 0) return -1;
    value |= bit << i;
    if (i + 1 >= width) return value;
  }
}

int NwaLoadBlock(Decoder* dec) {
  NwaState& nwa = dec->work.nwa;
  nwa.blockFill = 0;
  if (nwa.nextBlock >= nwa.blockCount) return 0;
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
  const uint32_t frames = samples / dec->channels;
  dec->bitPos = 8;  // the first bit comes from a fresh byte
  nwa.blockFill = frames * dec->blockAlign;

  uint8_t* out = nwa.blockBuffer;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < dec->channels; ++c) {
      dec->predictor[c] = DecodeCode(dec, dec->predictor[c]);
      // No clamp: the running value wraps as it is written.
      if (wide) {
        WriteLE16(out, dec->predictor[c]);
        out += 2;
      } else {
        *out++ = static_cast<uint8_t>(dec->predictor[c] & 0xFF);
      }
    }
  }
  nwa.blockPos = 0;
  return 1;
}
