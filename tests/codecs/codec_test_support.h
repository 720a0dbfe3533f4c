// Shared pieces of the codec tests: a decoder over bytes in memory that
// closes itself, a little-endian byte writer, and a fixture for ffmpeg as an
// oracle.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "tests/support/memory_stream.h"

struct DecoderCloser {
  void operator()(Decoder* dec) const { CloseDecoder(dec); }
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderCloser>;

// Opens a decoder over the bytes; the stream, which logs its seeks,
// outlives it in `holder`.
inline DecoderPtr OpenBytes(std::unique_ptr<MemoryStream>& holder, std::vector<uint8_t> bytes) {
  holder = std::make_unique<MemoryStream>(std::move(bytes), "sound.bin");
  holder->logSeeks = true;
  return DecoderPtr(OpenDecoder(holder->stream()));
}

// Renders until the decoder stops, in pieces of `chunk` frames, as 16-bit samples.
inline std::vector<int16_t> RenderAll16(Decoder* dec, uint32_t chunk = 1000) {
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * dec->blockAlign);
  for (;;) {
    const uint32_t n = RenderFrames(dec, buf.data(), chunk);
    for (uint32_t i = 0; i < n * dec->blockAlign / 2; ++i) {
      out.push_back(static_cast<int16_t>(buf[2 * i] | (buf[2 * i + 1] << 8)));
    }
    if (n < chunk) return out;
  }
}

class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  ByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  ByteWriter& Bytes(const std::vector<uint8_t>& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    bytes_.resize(bytes_.size() + n);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// ffmpeg as an oracle: skips the test where ffmpeg is not installed, and
// keeps a scratch directory for the files handed to it.
class FfmpegOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char pattern[] = "/tmp/qv_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Runs ffmpeg with these arguments, quietly; its exit status.
  static int Ffmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + arguments).c_str());
  }
  // A file of signed 16-bit little-endian samples.
  static std::vector<int16_t> ReadS16(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
  }

  std::string dir_;
};
