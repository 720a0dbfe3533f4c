// Writer of KOEPAC archives for the tests and the scenario fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace koe_writer {

using archive_test::Put16;
using archive_test::Put32;

struct Sound {
  uint32_t number;
  std::vector<std::string> blocks;  // each block's bytes; its length is its size
};

struct KoeWriter {
  uint32_t rate = 0;
  std::vector<Sound> sounds;
  std::string tail;  // bytes after the last sound

  std::string Build() const {
    std::string out = "KOEPAC";
    out.append(10, '\x55');
    Put32(&out, static_cast<uint32_t>(sounds.size()));
    Put32(&out, 0x55555555);
    Put32(&out, rate);
    Put32(&out, 0x55555555);
    std::string data;
    const uint32_t dataStart = 32 + 8 * static_cast<uint32_t>(sounds.size());
    for (const Sound& sound : sounds) {
      Put16(&out, sound.number);
      Put16(&out, static_cast<uint32_t>(sound.blocks.size()));
      Put32(&out, dataStart + static_cast<uint32_t>(data.size()));
      for (const std::string& block : sound.blocks) Put16(&data, static_cast<uint32_t>(block.size()));
      for (const std::string& block : sound.blocks) data += block;
    }
    return out + data + tail;
  }
};

}  // namespace koe_writer
