// What the player front-end targets share: an input split into a script of
// host calls and the file's bytes, and the script's reader.
//
// An input that starts with "QVS" and a length byte L holds L script bytes and
// then the file. Any other input is the file alone, played by the target's
// plain session (the session of a player: play, seek, play on), so that the
// sample files and the decoder's seeds are good inputs as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace front_end_fuzz {

// Host calls per input; each may render or fetch several chunks.
constexpr int kMaxSteps = 48;

class Script {
 public:
  Script(const uint8_t* data, size_t size, const uint8_t* plain, size_t plainSize)
      : script_(plain), scriptSize_(plainSize), file_(data), fileSize_(size) {
    if (size >= 4 && data[0] == 'Q' && data[1] == 'V' && data[2] == 'S') {
      const size_t length = data[3] < size - 4 ? data[3] : size - 4;
      script_ = data + 4;
      scriptSize_ = length;
      file_ = data + 4 + length;
      fileSize_ = size - 4 - length;
    }
  }

  const uint8_t* file() const { return file_; }
  size_t fileSize() const { return fileSize_; }

  // The next operation, or false at the end of the script.
  bool Next(uint8_t* op) {
    if (pos_ >= scriptSize_ || steps_ >= kMaxSteps) return false;
    ++steps_;
    *op = script_[pos_++];
    return true;
  }
  // Arguments: 0 past the end of the script.
  uint32_t Byte() { return pos_ < scriptSize_ ? script_[pos_++] : 0; }
  uint32_t U16() {
    const uint32_t low = Byte();
    return low | (Byte() << 8);
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (U16() << 16);
  }
  // Up to `most` of the next bytes, as text (a file name, a setting).
  std::string Text(size_t most) {
    const size_t length = Byte() % (most + 1);
    std::string text;
    while (text.size() < length && pos_ < scriptSize_) text.push_back(static_cast<char>(script_[pos_++]));
    return text;
  }

 private:
  const uint8_t* script_;
  size_t scriptSize_;
  size_t pos_ = 0;
  int steps_ = 0;
  const uint8_t* file_;
  size_t fileSize_;
};

}  // namespace front_end_fuzz
