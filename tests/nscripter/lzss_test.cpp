// LZSS entries: the window, the biased positions, our encoder's streams,
// and the output's pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/nscripter/nsa_test_support.h"

namespace {

using namespace nsa_test;

// Decodes a hand-made bit stream as the only entry (with a filler entry after it).
Bytes DecodeStream(const Bytes& stream, uint32_t unpacked) {
  Bytes data = stream;
  std::vector<NsaEntry> entries = {{"x", 2, data, unpacked}, StoredEntry("f", Text("F"))};
  Archive archive(WriteNsa(entries, 1));
  const Extraction e = ExtractToMemory(archive, 6, unpacked);
  EXPECT_EQ(e.result, kSpiOk);
  return e.bytes;
}

TEST(Lzss, WindowStartsAsSpacesAndPositionsAreBiased) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // (value, bits)
    uint32_t unpacked;
    std::string expected;
  };
  const Case cases[] = {
      {"a first match reads spaces", {{0, 1}, {0, 8}, {0, 4}}, 2, "  "},
      {"stored position 239 is the first byte written",
       {{1, 1}, {'x', 8}, {1, 1}, {'y', 8}, {1, 1}, {'z', 8}, {0, 1}, {239, 8}, {1, 4}},
       6,
       "xyzxyz"},
      {"a run overlaps its own output", {{1, 1}, {'a', 8}, {0, 1}, {239, 8}, {15, 4}}, 18, std::string(18, 'a')},
      {"a match is cut at the unpacked size", {{1, 1}, {'q', 8}, {0, 1}, {239, 8}, {15, 4}}, 5, "qqqqq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter bits;
    for (const auto& f : c.fields) bits.Put(f.first, f.second);
    EXPECT_EQ(DecodeStream(bits.Finish(), c.unpacked), Text(c.expected));
  }
}

TEST(Lzss, RoundTripsOurEncoderWithSteppedProgress) {
  for (size_t size : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{70000}}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size, static_cast<uint32_t>(size));
    Archive archive(WriteNsa({LzssEntry("a", plain), StoredEntry("b", Text("B"))}, 1));
    const Extraction memory = ExtractToMemory(archive, 6, static_cast<uint32_t>(size));
    EXPECT_EQ(memory.result, kSpiOk);
    EXPECT_EQ(memory.bytes, plain);
    EXPECT_EQ(ExtractToFile(archive, 6).bytes, plain);  // window tail flushed at the end
    if (size == 70000) {
      ASSERT_EQ(memory.calls.size(), 3u);
      EXPECT_EQ(memory.calls[1].number, 1);
      EXPECT_EQ(memory.calls[2].number, 1);
      EXPECT_EQ(memory.calls[2].denominator, 1);
    }
  }
}

// A file takes the output in large pieces: sizes at, just past and just
// short of their ends come out whole.
TEST(Lzss, FilePiecesEndWhereTheOutputDoes) {
  for (size_t size : {size_t{32767}, size_t{32768}, size_t{32769}, size_t{65536}, size_t{65553}}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size, static_cast<uint32_t>(size));
    Archive archive(WriteNsa({LzssEntry("a", plain), StoredEntry("b", Text("B"))}, 1));
    EXPECT_EQ(ExtractToFile(archive, 6).bytes, plain);
  }
}

TEST(Lzss, OutputLeavesInWindowSizedWrites) {
  const Bytes plain = Pattern(300, 5);
  const Bytes stream = EncodeLzss(plain);
  ArchiveSource source;
  // A memory image of the stream alone: DetectArchive is not involved here.
  std::memset(&source, 0, sizeof(source));
  source.mode = 1;
  source.memory = stream.data();
  source.size = static_cast<uint32_t>(stream.size());
  HLOCAL block = nullptr;
  OutputSink* sink = nullptr;
  ASSERT_EQ(OpenOutput(&kNscripterFormat, reinterpret_cast<char*>(&block), nullptr, 300, 1, &sink), kSpiOk);
  ProgressReporter progress = {nullptr, 0, 0, 0};
  ASSERT_EQ(DecodeLzss(&source, sink, 300, &progress), kSpiOk);
  EXPECT_EQ(sink->written, 256u);
  ASSERT_EQ(FinishOutput(sink), kSpiOk);
  EXPECT_EQ(sink->written, 300u);
  CloseOutput(sink);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(LocalLock(block), plain.data(), 300), 0);
  LocalFree(block);
}

}  // namespace
