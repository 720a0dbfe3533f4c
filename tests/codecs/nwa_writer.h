// Writers of VisualArts NWA files for the tests: bit-packed codes, blocks,
// the header, and an encoder that picks the nearest code for each sample.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>

#include "codec_test_support.h"

namespace nwa_writer {

// Values lowest bit first, as the decoder reads them.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (bit_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << bit_);
      bit_ = (bit_ + 1) & 7;
    }
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bit_ = 0;
};

// The codes of one compression level.
struct Codes {
  int level;
  BitWriter bits;

  Codes& Same() {
    bits.Put(0, 3);
    return *this;
  }
  // Magnitude widths: levels 0..2 narrow them, 3..5 widen the small codes'.
  int SmallBits() const { return level <= 2 ? 4 - level : level + 2; }
  int LargeBits() const { return level <= 2 ? 7 - level : 7; }
  int SmallShift(int code) const { return level <= 2 ? code + level + 2 : code + 1; }
  int LargeShift() const { return level <= 2 ? level + 9 : 9; }

  Codes& Small(int code, uint32_t m, int sign) {
    bits.Put(code, 3).Put(m, SmallBits()).Put(sign, 1);
    return *this;
  }
  Codes& Large(uint32_t m, int sign) {
    bits.Put(7, 3).Put(0, 1).Put(m, LargeBits()).Put(sign, 1);
    return *this;
  }
  // Level 5 mono: after a code 0, whether a run follows and its length.
  Codes& Run(uint32_t repeats) {
    if (repeats == 0) {
      bits.Put(0, 1);
    } else if (repeats < 3) {
      bits.Put(1, 1).Put(repeats, 2);
    } else {
      bits.Put(1, 1).Put(3, 2).Put(repeats, 8);
    }
    return *this;
  }
  Codes& Zero() {
    bits.Put(7, 3).Put(1, 1);
    return *this;
  }
};

// One block: each channel's stored starting value, then the codes.
inline std::vector<uint8_t> Block(uint32_t bits, const std::vector<int>& starts, const std::vector<uint8_t>& codes) {
  ByteWriter w;
  for (int s : starts) bits == 16 ? w.U16(static_cast<uint16_t>(s)) : w.U8(static_cast<uint8_t>(s));
  return w.Bytes(codes).bytes();
}

struct Nwa {
  uint32_t channels = 1;
  uint32_t bits = 16;
  uint32_t rate = 22050;
  int32_t level = 0;
  uint32_t samplesPerBlock = 0;
  uint32_t lastBlockSamples = 0;
  std::vector<std::vector<uint8_t>> blocks;
  // Runs on the header fields before they are written, for broken headers.
  std::function<void(ByteWriter&)> patch;
  size_t extraBytes = 0;
};

// Header field offsets.
constexpr size_t kChannelsAt = 0x00, kBitsAt = 0x02, kRateAt = 0x04, kLevelAt = 0x08, kBlockCountAt = 0x10,
                 kPcmBytesAt = 0x14, kFileSizeAt = 0x18, kSampleCountAt = 0x1C, kSamplesPerBlockAt = 0x20,
                 kLastBlockAt = 0x24;

inline std::vector<uint8_t> NwaFile(const Nwa& nwa) {
  const uint32_t blockCount = static_cast<uint32_t>(nwa.blocks.size());
  const uint32_t sampleCount = (blockCount - 1) * nwa.samplesPerBlock + nwa.lastBlockSamples;
  ByteWriter w;
  w.U16(nwa.channels).U16(nwa.bits).U32(nwa.rate).U32(static_cast<uint32_t>(nwa.level)).U32(0);
  w.U32(blockCount).U32(sampleCount * (nwa.bits / 8)).U32(0).U32(sampleCount);
  w.U32(nwa.samplesPerBlock).U32(nwa.lastBlockSamples).U32(0);
  uint32_t offset = 44 + 4 * blockCount;
  for (const auto& block : nwa.blocks) {
    w.U32(offset);
    offset += static_cast<uint32_t>(block.size());
  }
  for (const auto& block : nwa.blocks) w.Bytes(block);
  w.Zeros(nwa.extraBytes);
  if (w.size() < 64) w.Zeros(64 - w.size());  // the open needs 64 bytes
  w.PatchU32(kFileSizeAt, static_cast<uint32_t>(w.size()));
  if (nwa.patch) nwa.patch(w);
  return w.bytes();
}

inline void PatchU16(ByteWriter& w, size_t at, uint32_t v) {
  w.bytes()[at] = static_cast<uint8_t>(v);
  w.bytes()[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Chooses, for every sample, the code whose value lands nearest.
class NwaEncoder {
 public:
  NwaEncoder(int level, uint32_t channels, uint32_t bits) : level_(level), channels_(channels), bits_(bits) {}

  // Splits the interleaved samples into blocks of `samplesPerBlock`.
  Nwa Encode(const std::vector<int>& samples, uint32_t samplesPerBlock) {
    Nwa nwa;
    nwa.channels = channels_;
    nwa.bits = bits_;
    nwa.level = level_;
    nwa.samplesPerBlock = samplesPerBlock;
    const bool runs = level_ == 5 && channels_ == 1;
    for (size_t first = 0; first < samples.size(); first += samplesPerBlock) {
      const size_t count = std::min<size_t>(samplesPerBlock, samples.size() - first);
      std::vector<int> values(samples.begin() + first, samples.begin() + first + channels_);
      Codes codes{level_, {}};
      for (size_t i = 0; i < count; ++i) {
        const bool same = EncodeOne(codes, values[i % channels_], samples[first + i]);
        if (!runs || !same) continue;
        // Samples after this one that the value already equals.
        uint32_t repeats = 0;
        while (repeats < 255 && i + 1 + repeats < count && samples[first + i + 1 + repeats] == values[0]) ++repeats;
        codes.Run(repeats);
        i += repeats;
      }
      nwa.blocks.push_back(Block(bits_, std::vector<int>(samples.begin() + first, samples.begin() + first + channels_),
                                 codes.bits.bytes()));
      nwa.lastBlockSamples = static_cast<uint32_t>(count);
    }
    return nwa;
  }

 private:
  // True where the code chosen is 0 (the value unchanged).
  bool EncodeOne(Codes& codes, int& value, int target) {
    const int error = target - value;
    const int sign = error < 0 ? 1 : 0;
    int bestValue = value;
    bool same = true;
    std::function<void()> emit = [&] { codes.Same(); };
    auto consider = [&](int candidate, std::function<void()> write) {
      if (std::abs(target - candidate) < std::abs(target - bestValue)) {
        bestValue = candidate;
        emit = std::move(write);
        same = false;
      }
    };
    for (int code = 1; code <= 6; ++code) {
      const int shift = codes.SmallShift(code);
      const int m = std::min((1 << codes.SmallBits()) - 1, (std::abs(error) + (1 << (shift - 1))) >> shift);
      consider(value + (sign ? -1 : 1) * (m << shift), [&codes, code, m, sign] { codes.Small(code, m, sign); });
    }
    const int shift = codes.LargeShift();
    const int m = std::min((1 << codes.LargeBits()) - 1, (std::abs(error) + (1 << (shift - 1))) >> shift);
    consider(value + (sign ? -1 : 1) * (m << shift), [&codes, m, sign] { codes.Large(m, sign); });
    consider(0, [&codes] { codes.Zero(); });
    emit();
    value = bestValue;
    return same;
  }

  int level_;
  uint32_t channels_;
  uint32_t bits_;
};

inline std::vector<int> Sine(uint32_t frames, uint32_t channels, double amplitude) {
  std::vector<int> s;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) s.push_back(static_cast<int>(amplitude * std::sin(f * (0.02 + 0.01 * c))));
  }
  return s;
}

}  // namespace nwa_writer
