// Helpers for the pembrol tests: archives made by our own writer (nsa_writer.h),
// put on disk, listed and extracted through the frame's export functions with
// the NScripter format record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "spi/nscripter/nscripter.h"
#include "tests/nscripter/nsa_writer.h"

namespace nsa_test {

// A progress callback's arguments.
struct Call {
  int number;
  int denominator;
};

// A file in the temporary directory, unique to the running test.
std::string TempPath(const std::string& name);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);  // empty when the file is missing

// An archive on disk for the duration of a test.
struct Archive {
  explicit Archive(const Bytes& bytes, const std::string& name = "archive.nsa") : image(bytes), path(TempPath(name)) {
    WriteFileBytes(path, bytes);
  }
  ~Archive() { std::remove(path.c_str()); }
  LPSTR Path() { return const_cast<LPSTR>(path.c_str()); }
  LPSTR Memory() { return reinterpret_cast<LPSTR>(image.data()); }
  Bytes image;
  std::string path;
};

struct Listing {
  int result;
  std::vector<EntryInfo> entries;
};

// GetArchiveInfo of the file, or (`memory`) of its image.
Listing List(Archive& archive, bool memory = false);

// GetFileInfo; the result goes to `result` where given.
EntryInfo Find(Archive& archive, const char* name, unsigned flags = 0, int* result = nullptr);

struct Extraction {
  int result;
  bool handleSet;
  Bytes bytes;
  std::vector<Call> calls;
};

// GetFile into memory or into a file; the progress callback answers "stop"
// at its call number `stopAt`.
Extraction ExtractToMemory(Archive& archive, uint32_t position, uint32_t filesize, int stopAt = -1);
Extraction ExtractToFile(Archive& archive, uint32_t position, int stopAt = -1);

// Extracts the entry listed under `name` both ways; both must succeed with the same bytes.
Bytes ExtractByName(Archive& archive, const char* name);

// A few bytes that start two consistent records, for detection cases.
std::vector<NsaEntry> TwoStored();

// Pixels for EncodeSpb, with flat stretches, small steps and jumps.
Bytes RandomImage(uint32_t width, uint32_t height, uint32_t seed);

// The bitmap that an SPB entry extracts to (both ways, which must agree).
Bytes ExtractSpb(const Bytes& spb, std::vector<Call>* calls = nullptr);

}  // namespace nsa_test
