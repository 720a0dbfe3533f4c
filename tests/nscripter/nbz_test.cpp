// NBZ entries: a size prefix and a bzip2 stream, the stream made by libbzip2.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/nscripter/nsa_test_support.h"

namespace {

using namespace nsa_test;

// One unchanged stream is stored under prefixes below, at and above its real 50000 bytes, so a
// difference in output comes from the prefix alone.
TEST(Nbz, StopsAtThePrefixSizeOrTheStreamEnd) {
  const Bytes content = Pattern(50000, 7);
  const Bytes stream = Bzip2(content);
  struct Case {
    const char* what;
    uint32_t prefix;
    size_t fileSize;  // what a file output holds
  };
  const Case cases[] = {
      {"exact", 50000, 50000},
      {"prefix smaller: stops after the chunk that reaches it", 100, 16384},
      {"prefix larger: the stream's end ends it", 60000, 50000},
      {"prefix 0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second entry puts data after the stream, so the end of the archive is not what stops
    // decoding.
    Archive archive(WriteNsa({StoredEntry("s.nbz", NbzData(c.prefix, stream)), StoredEntry("f", Text("F"))}, 0));
    const EntryInfo entry = Find(archive, "s.nbz.wav");
    EXPECT_EQ(entry.filesize, c.prefix);
    const Extraction memory = ExtractToMemory(archive, entry.position, entry.filesize);
    EXPECT_EQ(memory.result, kSpiOk);
    // Compares only bytes both asked for and decoded: 100 for prefix 100, 50000 for prefix 60000,
    // none for prefix 0.
    const size_t common = std::min<size_t>(c.prefix, content.size());
    EXPECT_EQ(Bytes(memory.bytes.begin(), memory.bytes.begin() + common),
              Bytes(content.begin(), content.begin() + common));
    const Extraction file = ExtractToFile(archive, entry.position);
    EXPECT_EQ(file.result, kSpiOk);
    EXPECT_EQ(file.bytes, Bytes(content.begin(), content.begin() + c.fileSize));
    ASSERT_FALSE(file.calls.empty());
    // The subtraction is unsigned: prefix 0 wraps to 0xFFFFFFFF and gives 65535, while the other
    // prefixes shift down to 0 and are raised to 1.
    EXPECT_EQ(file.calls.back().denominator, std::max(1, static_cast<int>((c.prefix - 1u) >> 16)));
  }
}

TEST(Nbz, CorruptOrCutStreamsFailWithSix) {
  const Bytes content = Pattern(30000, 8);
  Bytes corrupt = Bzip2(content);
  // Flipping all eight bits changes the byte whatever libbzip2 wrote there.
  corrupt[20] ^= 0xFF;
  Bytes badMagic = Bzip2(content);
  // A bzip2 stream begins with 'B', so this breaks its signature.
  badMagic[0] = 'X';
  const Bytes whole = Bzip2(content);
  const Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
  for (const Bytes& stream : {corrupt, badMagic, cut}) {
    // The cut stream is the last entry, so the archive ends inside it.
    Archive archive(WriteNsa({StoredEntry("f", Text("F")), StoredEntry("s.nbz", NbzData(30000, stream))}, 0));
    const EntryInfo entry = Find(archive, "s.nbz.wav");
    EXPECT_EQ(ExtractToFile(archive, entry.position).result, kSpiIoError);
    const Extraction memory = ExtractToMemory(archive, entry.position, entry.filesize);
    EXPECT_EQ(memory.result, kSpiIoError);
    // On failure the caller must get no memory handle, not a partly filled block.
    EXPECT_FALSE(memory.handleSet);
  }
}

}  // namespace
