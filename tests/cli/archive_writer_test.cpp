// The archive writers against the readers and the libraries: LZSS streams
// decoded by the NSA reader, NBZ by libbzip2, the PAK index by zlib.
#include "cli/archive_writer.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"

namespace {

ByteVector Repeat(const std::string& text, size_t times) {
  ByteVector out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), text.begin(), text.end());
  return out;
}

ByteVector Noise(size_t size, uint32_t seed) {
  ByteVector out(size);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  return out;
}

// A period of exactly the window (256 bytes), whose matches reach back as far
// as the window allows, and one of 257, which no match can reach.
ByteVector Period(size_t period, size_t size) {
  const ByteVector unit = Noise(period, 7);
  ByteVector out;
  while (out.size() < size) out.push_back(unit[out.size() % period]);
  return out;
}

// The entry extracted to memory by the archive frame over an in-memory image.
ByteVector Extract(const ArchiveFormat* format, const ByteVector& image, uint32_t position) {
  std::unique_ptr<ArchiveSource> source = std::make_unique<ArchiveSource>();
  ByteVector out;
  int result = OpenArchive(format, reinterpret_cast<const char*>(image.data()), static_cast<SpiInt>(image.size()),
                           kSpiMemory, source.get());
  EXPECT_EQ(result, kSpiOk);
  HLOCAL block = nullptr;
  if (result == kSpiOk) {
    result =
        ExtractFromArchive(format, source.get(), position, reinterpret_cast<char*>(&block), kSpiMemory, nullptr, 0);
    EXPECT_EQ(result, kSpiOk);
  }
  CloseArchive(format, source.get());
  if (block != nullptr) {
    const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
    out.assign(data, data + LocalSize(block));
    LocalUnlock(block);
    LocalFree(block);
  }
  return out;
}

// An NSA image of one LZSS entry and a stored one after it (so that a
// decoder that read past its entry would show).
ByteVector DecodeThroughNsa(const ByteVector& plain) {
  const ByteVector packed = EncodeLzss(plain.data(), plain.size());
  const ByteVector tail = {'e', 'n', 'd'};
  const std::vector<PackedEntry> entries = {
      {"a.dat", kNsaTypeLzss, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(plain.size())},
      {"b.dat", kNsaTypeStored, 3, 3}};
  ByteVector image = NsaIndex(entries, true);
  image.insert(image.end(), packed.begin(), packed.end());
  image.insert(image.end(), tail.begin(), tail.end());
  const ByteVector out = Extract(&kNscripterFormat, image, 6);
  // An empty entry comes back as the host's 1-byte block.
  return plain.empty() ? ByteVector() : out;
}

TEST(ArchiveWriter, LzssDecodesExactly) {
  const struct {
    const char* what;
    ByteVector plain;
  } cases[] = {
      {"one byte", {'x'}},
      {"spaces first: matches into the window's initial spaces", Repeat(" ", 40)},
      {"a run: a match that overlaps what it writes", Repeat("a", 1000)},
      {"text", Repeat("the quick brown fox jumps over the lazy dog. ", 300)},
      {"period 256: matches at the window's full distance", Period(256, 5000)},
      {"period 257: beyond the window", Period(257, 5000)},
      {"noise", Noise(70000, 3)},
      {"noise then repeats",
       [] {
         ByteVector v = Noise(300, 9);
         const ByteVector r = Repeat("ab", 500);
         v.insert(v.end(), r.begin(), r.end());
         return v;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeThroughNsa(c.plain), c.plain) << c.what;
  }
}

TEST(ArchiveWriter, LzssUsesMatches) {
  // Spaces match the initial window at once: 40 spaces are three matches (39 bits, 5 bytes).
  EXPECT_EQ(EncodeLzss(Repeat(" ", 40).data(), 40).size(), 5u);
  // Bytes that never repeat within the window are literals: 9 bits each.
  const ByteVector noise = Period(257, 257);
  EXPECT_GE(EncodeLzss(noise.data(), noise.size()).size(), 257u * 9 / 8 - 16);
  EXPECT_TRUE(EncodeLzss(nullptr, 0).empty());
}

TEST(ArchiveWriter, NbzIsPrefixAndBzip2) {
  const ByteVector plain = Repeat("RIFF....WAVEdata", 1000);
  ByteVector nbz;
  ASSERT_TRUE(EncodeNbz(plain.data(), plain.size(), &nbz));
  ASSERT_GT(nbz.size(), 4u);
  EXPECT_EQ((uint32_t{nbz[0]} << 24) | (nbz[1] << 16) | (nbz[2] << 8) | nbz[3], plain.size());
  ByteVector back(plain.size() + 1);
  unsigned int length = static_cast<unsigned int>(back.size());
  ASSERT_EQ(
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &length, reinterpret_cast<char*>(nbz.data() + 4),
                                 static_cast<unsigned int>(nbz.size() - 4), 0, 0),
      BZ_OK);
  back.resize(length);
  EXPECT_EQ(back, plain);
}

TEST(ArchiveWriter, PakIndexReadsBack) {
  const ByteVector text = Repeat("translated line\n", 200);
  ByteVector deflated;
  ASSERT_TRUE(EncodeZlib(text.data(), text.size(), 9, &deflated));
  const ByteVector stored = {'r', 'a', 'w'};
  const std::vector<PackedEntry> entries = {
      {"script\\a.txt", kPakFlagDeflate, static_cast<uint32_t>(deflated.size()), static_cast<uint32_t>(text.size())},
      {"b.bin", kPakFlagStored, 3, 3}};
  ByteVector image = PakIndex(entries);
  ASSERT_GT(image.size(), kPakHeadSize + 2);
  // The readers know a PAK index by zlib's header at its default level.
  EXPECT_EQ(image[kPakHeadSize], 0x78);
  EXPECT_EQ(image[kPakHeadSize + 1], 0x9C);
  const uint32_t indexSize = static_cast<uint32_t>(PakIndexSize(entries));
  ByteVector index(indexSize);
  uLongf length = indexSize;
  ASSERT_EQ(uncompress(index.data(), &length, image.data() + kPakHeadSize, image.size() - kPakHeadSize), Z_OK);
  EXPECT_EQ(length, indexSize);
  image.insert(image.end(), deflated.begin(), deflated.end());
  image.insert(image.end(), stored.begin(), stored.end());
  EXPECT_EQ(Extract(&kNitroplusFormat, image, 0), text);
  EXPECT_EQ(Extract(&kNitroplusFormat, image, 24 + 12), stored);
}

TEST(ArchiveWriter, FoldedNameKeepsTrailBytes) {
  EXPECT_EQ(FoldedName("CG\\Title.BMP"), "cg\\title.bmp");
  // ア is 83 41: its trail byte is an 'A' that must not become 'a'.
  EXPECT_EQ(FoldedName("\x83\x41.TXT"), "\x83\x41.txt");
  EXPECT_NE(FoldedName("\x83\x41"), FoldedName("\x83\x61"));
  // Both separators alike; a trail byte 0x5C stays as it is.
  EXPECT_EQ(FoldedName("Voice/A.wav"), FoldedName("voice\\a.WAV"));
  EXPECT_EQ(FoldedName("\x83\x5C/x"), "\x83\x5C\\x");
}

}  // namespace
