/*
 * Drives archives through the frame's listing, lookup and extraction calls and returns the outcome
 * as plain values that tests can compare. A lookup by name yields a position and a size, which
 * then feed the extraction into memory and the one into a file. Both pass a Recorder through the
 * callback's user value, so the progress calls end up in the result. Handles obtained from the
 * frame are freed here, and output files are removed once read.
 */
#include "tests/nscripter/nsa_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace nsa_test {

namespace {

struct Recorder {
  std::vector<Call> calls;
  // Zero-based index of the call to answer with "stop"; -1 matches none, because the index
  // compared is at least 0.
  int stopAt = -1;
};

// The call is stored before the comparison, so the stopping call is recorded too: with stopAt 0
// the first call makes the size 1, 1 - 1 equals 0, and the answer is 1.
int WINAPI Record(int number, int denominator, SpiInt user) {
  Recorder* r = reinterpret_cast<Recorder*>(user);
  r->calls.push_back({number, denominator});
  return static_cast<int>(r->calls.size()) - 1 == r->stopAt ? 1 : 0;
}

bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

}  // namespace

// Must be called while a test runs, since the test's info is dereferenced. Parameterised tests
// have slashes in their names, which would be taken for directories; the process id keeps parallel
// runs apart.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  static int serial = 0;  // archives of one test may be alive together
  return std::string(dir != nullptr ? dir : "/tmp") + "/pembrol_" + unique + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++serial) + "_" + name;
}

// A failed assertion leaves only this function, so the caller carries on without a complete file.
void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

Bytes ReadFileBytes(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

Listing List(Archive& archive, bool memory) {
  HLOCAL table = nullptr;
  Listing listing;
  listing.result = memory ? FrameGetArchiveInfo(&kNscripterFormat, archive.Memory(),
                                                static_cast<SpiInt>(archive.image.size()), 1, &table)
                          : FrameGetArchiveInfo(&kNscripterFormat, archive.Path(), 0, 0, &table);
  // A failed listing must leave the handle null, so there is nothing to free on this path.
  if (listing.result != kSpiOk) {
    EXPECT_EQ(table, nullptr);
    return listing;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(LocalLock(table));
  const EntryInfo* entries = reinterpret_cast<const EntryInfo*>(bytes);
  // The table is walked without a count: an entry with an empty method ends it.
  size_t i = 0;
  for (; entries[i].method[0] != '\0'; ++i) listing.entries.push_back(entries[i]);
  LocalFree(table);
  return listing;
}

EntryInfo Find(Archive& archive, const char* name, unsigned flags, int* result) {
  EntryInfo entry;
  // Filled with a non-zero pattern so that a field the call leaves unwritten does not pass for a
  // valid zero.
  std::memset(&entry, 0xCC, sizeof(entry));
  const int r = FrameGetFileInfo(&kNscripterFormat, archive.Path(), 0, name, flags, &entry);
  if (result != nullptr) *result = r;
  return entry;
}

// Exactly `filesize` bytes are copied out of the block, so it must not exceed what the frame
// allocated; the callers here pass the listed size.
Extraction ExtractToMemory(Archive& archive, uint32_t position, uint32_t filesize, int stopAt) {
  Recorder recorder;
  recorder.stopAt = stopAt;
  HLOCAL block = reinterpret_cast<HLOCAL>(&recorder);  // the frame must clear it
  Extraction out;
  out.result = FrameGetFile(&kNscripterFormat, archive.Path(), position, reinterpret_cast<char*>(&block), 0x100,
                            Record, reinterpret_cast<SpiInt>(&recorder));
  out.handleSet = block != nullptr;
  if (block != nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
    out.bytes.assign(data, data + filesize);
    LocalFree(block);
  }
  out.calls = recorder.calls;
  return out;
}

// In this variant handleSet means that the output file exists after the call, whatever the result
// was.
Extraction ExtractToFile(Archive& archive, uint32_t position, int stopAt) {
  Recorder recorder;
  recorder.stopAt = stopAt;
  const std::string out = TempPath("out.bin");
  Extraction result;
  result.result = FrameGetFile(&kNscripterFormat, archive.Path(), position, const_cast<char*>(out.c_str()), 0,
                               Record, reinterpret_cast<SpiInt>(&recorder));
  result.handleSet = FileExists(out);
  result.bytes = ReadFileBytes(out);
  result.calls = recorder.calls;
  std::remove(out.c_str());
  return result;
}

// The memory copy is cut at the listed size while the file is read to its end, so comparing them
// also catches a listed size that is too small.
Bytes ExtractByName(Archive& archive, const char* name) {
  int found = -1;
  const EntryInfo entry = Find(archive, name, 0, &found);
  EXPECT_EQ(found, kSpiOk) << name;
  if (found != kSpiOk) return {};
  const Extraction memory = ExtractToMemory(archive, entry.position, entry.filesize);
  const Extraction file = ExtractToFile(archive, entry.position);
  EXPECT_EQ(memory.result, kSpiOk) << name;
  EXPECT_EQ(file.result, kSpiOk) << name;
  EXPECT_EQ(memory.bytes, file.bytes) << name;
  return file.bytes;
}

std::vector<NsaEntry> TwoStored() { return {StoredEntry("a.txt", Text("AAAA")), StoredEntry("b.txt", Text("BB"))}; }

Bytes RandomImage(uint32_t width, uint32_t height, uint32_t seed) {
  Bytes pixels(static_cast<size_t>(width) * height * 3);
  uint32_t x = seed;
  for (size_t i = 0; i < pixels.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    // Flat stretches, small steps and jumps, so every group code occurs.
    const uint32_t kind = (x >> 29);
    // Kinds 0 to 2 repeat the same channel of the previous pixel, 3 to 5 move it by -4 to 4 modulo
    // 256, and 6 and 7 take a fresh value. The first three bytes have no previous pixel.
    pixels[i] = i < 3 ? static_cast<uint8_t>(x >> 8)
                      : kind < 3 ? pixels[i - 3]
                                 : kind < 6 ? static_cast<uint8_t>(pixels[i - 3] + ((x >> 12) % 9) - 4)
                                            : static_cast<uint8_t>(x >> 16);
  }
  return pixels;
}

Bytes ExtractSpb(const Bytes& spb, std::vector<Call>* calls) {
  Archive archive(WriteNsa({StoredEntry("p.spb", spb), StoredEntry("f", Text("F"))}, 0));
  // The entry is stored as p.spb but looked up with .bmp appended, and its size is that of the
  // bitmap.
  const EntryInfo entry = Find(archive, "p.spb.bmp");
  const Extraction memory = ExtractToMemory(archive, entry.position, entry.filesize);
  EXPECT_EQ(memory.result, kSpiOk);
  EXPECT_EQ(ExtractToFile(archive, entry.position).bytes, memory.bytes);
  if (calls != nullptr) *calls = memory.calls;
  return memory.bytes;
}

}  // namespace nsa_test
