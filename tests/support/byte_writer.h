// Little-endian field writers for the archive writers of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archive_test {

inline void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value));
  out->push_back(static_cast<char>(value >> 8));
}

inline void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline void Poke32(std::string* out, size_t offset, uint32_t value) {
  std::string bytes;
  Put32(&bytes, value);
  out->replace(offset, 4, bytes);
}

}  // namespace archive_test
