// Recognising what is not a sound: archives, RF64, and VisualArts NWA files
// whose sizes disagree with their header (which the decoder, rightly, does
// not take for NWA; the check below is its header test, in outline).
#include "cli/file_kinds.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/archive.h"
#include "platform/byte_order.h"

namespace {

// The NWA header fields that hang together, or false. A header whose sizes
// alone disagree with the file (the file was cut, or has more after its
// sound) still passes, and says what the file should hold.
bool NwaHeader(const uint8_t* h, uint64_t* expectedSize, uint32_t* blocks) {
  const uint32_t channels = ReadLE16(h);
  const uint32_t bits = ReadLE16(h + 2);
  const uint32_t level = ReadLE32(h + 8);
  const uint64_t decoded = ReadLE32(h + 20);
  const uint64_t samples = ReadLE32(h + 28);
  *blocks = ReadLE32(h + 16);
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || ReadLE32(h + 4) == 0 || decoded == 0 ||
      samples * (bits / 8) != decoded) {
    return false;
  }
  const uint64_t perBlock = ReadLE32(h + 32);
  const uint64_t last = ReadLE32(h + 36);
  if (level == 0xFFFFFFFFu) {  // uncompressed: the sound right after the header
    *expectedSize = decoded + 44;
    return ReadLE32(h + 24) == 0 && *blocks == 0 && perBlock == 0 && last == 0;
  }
  *expectedSize = ReadLE32(h + 24);
  return level <= 2 && *blocks != 0 && perBlock != 0 && samples == last + (*blocks - 1) * perBlock;
}

std::string DescribeNwa(const std::string& path, const uint8_t* head, uint64_t size) {
  uint64_t expected;
  uint32_t blocks;
  if (!NwaHeader(head, &expected, &blocks)) return "";
  if (expected > size) {
    return "a VisualArts NWA cut short: its header gives " + std::to_string(expected) + " bytes, the file holds " +
           std::to_string(size) + " (" + std::to_string(expected - size) + " missing); not decoded";
  }
  if (expected < size) {
    return "a VisualArts NWA with " + std::to_string(size - expected) +
           " bytes more than its header gives; not decoded";
  }
  // The sizes agree: then a block offset at or past the end refused it.
  if (blocks == 0 || 44 + uint64_t{blocks} * 4 > size) return "";
  FILE* file = OpenFileForReading(path);
  if (file == nullptr) return "";
  std::vector<uint8_t> table(static_cast<size_t>(blocks) * 4);
  const bool read = fseek(file, 44, SEEK_SET) == 0 && fread(table.data(), 1, table.size(), file) == table.size();
  fclose(file);
  for (uint32_t i = 0; read && i < blocks; ++i) {
    if (ReadLE32(table.data() + 4 * i) >= size) return "a VisualArts NWA whose block table points past its end; not decoded";
  }
  return "";
}

}  // namespace

std::string RecogniseNonSound(const std::string& path, const uint8_t* head, uint32_t headSize, uint64_t size) {
  if (headSize >= 12 && memcmp(head, "RF64", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) {
    return "an RF64 WAVE (the form of WAVE for files over 4 GiB), which the decoder does not read";
  }
  if (headSize >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) {
    return "a RIFF WAVE that holds no PCM the decoder reads (another codec, or chunks that run past its end)";
  }
  if (const char* archive = ArchiveFormatOf(path)) {
    return std::string("an archive (") + archive + "), not a sound: quorvane archive list or extract reads it";
  }
  return headSize >= kRecogniseHeadBytes ? DescribeNwa(path, head, size) : "";
}
