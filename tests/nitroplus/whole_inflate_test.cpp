// PAK deflate entries inflated whole by libdeflate against the streaming
// inflate through zlib: the same bytes and the same result for good, cut and
// damaged streams, sizes that lie in either direction and stored sizes that
// do, extracted to memory and to a file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nitroplus/whole_inflate.h"
#include "tests/nitroplus/pak_writer.h"
#include "tests/support/archive_test_support.h"

namespace {

using archive_test::TempFile;
using pak_writer::Deflate;
using pak_writer::Pattern;
using pak_writer::PakWriter;

// Runs the same one-entry PAK through both inflate paths and compares everything a host could see
// of them. For each case the test builds an archive, selects a path with UseWholeInflate, and lets
// Extract collect the results, the bytes and the progress calls into an Outcome; the two Outcomes
// must then be equal field by field. The switch has to be set before each Extract, as Extract
// itself does not choose a path. Equality is the only demand on the damaged cases, so no result
// code is written down for them.
struct Outcome {
  int memoryResult, fileResult;
  std::string memory, file;
  std::vector<std::pair<int, int>> stopCalls;  // a callback that stops on its first call
  int stopResult;
};

// Position 0 is used throughout because the archives hold a single record. The size goes only to
// the extraction to memory; the extraction to a file finds it in the record.
Outcome Extract(const TempFile& archive, uint32_t size) {
  Outcome o;
  const archive_test::Extraction memory = archive_test::ExtractToMemory(&kNitroplusFormat, archive, 0, size);
  o.memoryResult = memory.result;
  o.memory = memory.data;
  const archive_test::Extraction file = archive_test::ExtractToFile(&kNitroplusFormat, archive, 0);
  o.fileResult = file.result;
  o.file = file.data;
  archive_test::ProgressLog log;
  // The third run stops at its first callback, so the recorded calls show whether both paths make
  // the same first report before they give up.
  log.stopAfter = 1;
  o.stopResult = archive_test::ExtractToFile(&kNitroplusFormat, archive, 0, &log).result;
  o.stopCalls = log.calls;
  return o;
}

// The fixed seed gives the same bytes on each call. The case table relies on this, as it builds a
// payload and its size from separate calls.
std::string Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST(WholeInflate, SameBytesAndResultsAsStreaming) {
  const std::string text = Pattern(300000, 9);
  const std::string packed = Deflate(text);
  std::string flipped = packed;
  // Inverts 8 bytes in the middle, so the stream begins well and goes wrong only after part of the
  // output exists.
  for (size_t i = packed.size() / 2; i < packed.size() / 2 + 8; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  std::string badCheck = packed;
  // The last four bytes of a zlib stream are the Adler-32 of the output, so all the data inflates
  // and only the final check fails.
  badCheck.back() = static_cast<char>(~badCheck.back());
  std::string badHeader = packed;
  badHeader[1] = 0x00;  // the header check no longer divides by 31
  struct Case {
    const char* what;
    std::string payload;
    uint32_t unpacked, stored;
  };
  const uint32_t n = static_cast<uint32_t>(text.size());
  const uint32_t p = static_cast<uint32_t>(packed.size());
  // The unpacked and stored sizes are what the record claims, apart from what the payload really
  // is. For example, "size stated one byte smaller" claims 299999 for a stream of 300000, and
  // "stored size stated smaller" claims a third of the bytes present.
  std::vector<Case> cases = {
      {"good", packed, n, p},
      {"level 0 (stored blocks)", Deflate(text, "", 0), n, static_cast<uint32_t>(Deflate(text, "", 0).size())},
      {"level 1, 512-byte window", Deflate(text, "", 1, 9), n, static_cast<uint32_t>(Deflate(text, "", 1, 9).size())},
      {"level 9", Deflate(text, "", 9), n, static_cast<uint32_t>(Deflate(text, "", 9).size())},
      {"incompressible", Deflate(Random(200000, 3)), 200000, static_cast<uint32_t>(Deflate(Random(200000, 3)).size())},
      {"all zeros", Deflate(std::string(1000000, '\0')), 1000000,
       static_cast<uint32_t>(Deflate(std::string(1000000, '\0')).size())},
      {"one byte", Deflate("x"), 1, static_cast<uint32_t>(Deflate("x").size())},
      {"cut in half", packed.substr(0, p / 2), n, p / 2},
      {"cut before its check value", packed.substr(0, p - 4), n, p - 4},
      {"cut inside its check value", packed.substr(0, p - 1), n, p - 1},
      {"header alone", packed.substr(0, 2), n, 2},
      {"damaged in the middle", flipped, n, p},
      {"damaged check value", badCheck, n, p},
      {"damaged header", badHeader, n, p},
      {"asks for a preset dictionary", Deflate(text, "dictionary"), n,
       static_cast<uint32_t>(Deflate(text, "dictionary").size())},
      {"size stated smaller than the stream", packed, n - 70000, p},
      {"size stated one byte smaller", packed, n - 1, p},
      {"size stated larger than the stream", packed, n + 100000, p},
      {"stored size stated smaller than the stream", packed, n, p / 3},
      {"stored size stated larger than the archive", packed, n, p + 1000000},
      {"garbage after the stream", packed + Random(5000, 4), n, p + 5000},
      {"size no stream could reach", Deflate("tiny"), 0x3FFFFFF, static_cast<uint32_t>(Deflate("tiny").size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PakWriter pak;
    pak.Record("e.bin", c.unpacked, 1, c.payload, c.stored);
    TempFile archive("e.pak", pak.Build());
    qv_test::UseWholeInflate(false);
    const Outcome streamed = Extract(archive, c.unpacked);
    // The last pass leaves this switched on, and nothing below sets it back.
    qv_test::UseWholeInflate(true);
    const Outcome whole = Extract(archive, c.unpacked);
    EXPECT_EQ(whole.memoryResult, streamed.memoryResult);
    // The bytes are compared for failed extractions too, so the paths must also agree on what they
    // hand over after an error.
    EXPECT_EQ(whole.memory, streamed.memory);
    EXPECT_EQ(whole.fileResult, streamed.fileResult);
    EXPECT_EQ(whole.file, streamed.file);
    EXPECT_EQ(whole.stopResult, streamed.stopResult);
    EXPECT_EQ(whole.stopCalls, streamed.stopCalls);
  }
  // The good stream, as the streaming inflate gives it.
  PakWriter pak;
  pak.Record("e.bin", n, 1, packed, p);
  TempFile archive("good.pak", pak.Build());
  // The loop only shows that the two paths agree with each other; this compares the output with
  // the original text, so a mistake common to both would show.
  EXPECT_EQ(Extract(archive, n).file, text);
}

}  // namespace
