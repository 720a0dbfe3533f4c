// Recognition across the archive formats: NSA/SAR archives that the earlier
// releases took are read with the same layout; IsSupported's head and the
// listing agree; small files that are no archive are refused by every
// format, and small NSA archives are no other format's damaged archive.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "spi/koepac/koepac_archive.h"
#include "spi/nitroplus/nitroplus_archive.h"
#include "spi/nscripter/nscripter.h"
#include "tests/nscripter/nsa_writer.h"
#include "tests/support/archive_test_support.h"

namespace {

using archive_test::TempFile;

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The layout that the earlier releases chose, or -1: in the first 512 bytes,
// the first two (or three) records must be non-empty, of type code 4 or
// less, and their data must follow one another from offset 0.
int ClassicLayout(const std::string& file) {
  constexpr size_t kHead = 512;
  auto byte = [&](size_t at) -> uint32_t { return at < kHead && at < file.size() ? static_cast<uint8_t>(file[at]) : 0; };
  auto be32 = [&](size_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
  for (int layout = 0; layout < 3; ++layout) {
    size_t at = layout == 2 ? 1 : 0;
    const uint32_t count = byte(at) << 8 | byte(at + 1);
    const uint32_t base = be32(at + 2);
    if (count < 2 || base == 0 || base >= (1u << 24)) continue;
    at += 6;
    struct Record {
      uint32_t type, offset, size;
    };
    auto next = [&]() {
      while (at < kHead && byte(at) != 0) ++at;
      if (at < kHead) ++at;
      Record r = {layout != 0 ? byte(at++) : 0, be32(at), be32(at + 4)};
      at += 8;
      if (layout != 0) {
        if (be32(at) == 0) r.type = 0;
        at += 4;
      } else if (r.size == 0) {
        r.type = 0;
      }
      return r;
    };
    const Record a = next();
    const Record b = next();
    if (a.offset != 0 || a.size == 0 || b.size == 0 || a.type > 4 || b.type > 4 || b.offset != a.size) continue;
    if (count > 2) {
      const Record c = next();
      if (c.size == 0 || c.type > 4 || c.offset != a.size + b.size) continue;
    }
    return layout;
  }
  return -1;
}

// The layout that DetectArchive chose for an opened archive: the first
// record's length tells layout 0 from 1.
int ChosenLayout(ArchiveSource* archive, const std::string& file) {
  if (archive->indexStart == 7) return 2;
  EntryInfo entry;
  uint32_t length = 0;
  if (kNscripterFormat.ReadEntry(archive, archive->indexStart, 0, &entry, &length) != kSpiOk) return -2;
  const size_t name = strnlen(file.data() + archive->indexStart, file.size() - archive->indexStart);
  return length == name + 1 + 8 ? 0 : 1;
}

std::string Name(std::mt19937* rng) {
  auto r = [&](uint32_t n) { return (*rng)() % n; };
  std::string name = r(3) == 0 ? "dir" + std::to_string(r(4)) + (r(2) ? "\\" : "/") : "";
  const uint32_t length = r(12) == 0 ? 150 + r(90) : 1 + r(12);
  for (uint32_t i = 0; i < length; ++i) name += static_cast<char>('a' + r(26));
  const char* const extensions[] = {".txt", ".ogg", ".nbz", ".SPB", ""};
  return name + extensions[r(5)];
}

// Archives from our writer of every layout and kind of entry (empty ones,
// unknown type codes, aligned and unordered data), some cut short, some with
// flipped bits in their index.
std::vector<std::string> WrittenArchives(uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  auto r = [&](uint32_t n) { return rng() % n; };
  std::vector<std::string> archives;
  for (uint32_t k = 0; k < count; ++k) {
    std::vector<NsaEntry> entries;
    for (uint32_t i = 0, n = 1 + r(6); i < n; ++i) {
      const Bytes plain = Pattern(r(4) == 0 ? 0 : r(200), rng());
      const std::string name = Name(&rng);
      switch (r(5)) {
        case 0: entries.push_back(LzssEntry(name, plain)); break;
        case 1: entries.push_back(NbzEntry(name, plain, r(2) ? 4 : 0)); break;
        case 2: entries.push_back({name, static_cast<uint8_t>(r(2) ? 3 : 9), plain, static_cast<uint32_t>(plain.size())}); break;
        default: entries.push_back(StoredEntry(name, plain)); break;
      }
    }
    NsaDataLayout data;
    switch (r(5)) {
      case 0: data.align = 16; break;
      case 1: data.gap = 1 + r(9); break;
      case 2: data.reversed = true; break;
      default: break;
    }
    std::string bytes = AsString(WriteNsa(entries, static_cast<int>(r(3)), data));
    if (r(6) == 0) bytes.resize(r(static_cast<uint32_t>(bytes.size())));
    if (r(6) == 0 && !bytes.empty()) {
      for (uint32_t flips = 1 + r(3); flips > 0; --flips) {
        bytes[r(static_cast<uint32_t>(bytes.size() < 48 ? bytes.size() : 48))] ^= static_cast<char>(1 << r(8));
      }
    }
    archives.push_back(bytes);
  }
  return archives;
}

std::string Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The head as the host hands it to IsSupported: the file's first bytes, zero-padded.
int SupportedByHead(const ArchiveFormat* format, const std::string& file) {
  std::string head = file.substr(0, format->supportHeadSize);
  head.resize(format->supportHeadSize, '\0');
  return FrameIsSupported(format, "", reinterpret_cast<SpiWord>(head.data()));
}

TEST(NsaRecognition, ClassicArchivesKeepTheirLayoutAndTheHeadAgreesWithTheListing) {
  std::vector<std::string> corpus = WrittenArchives(800, 18);
  for (const auto& item : std::filesystem::directory_iterator(std::string(QV_SOURCE_DIR) + "/tests/nscripter/fixtures")) {
    corpus.push_back(Load(item.path()));
  }
  corpus.push_back(Load(std::string(QV_SOURCE_DIR) + "/samples/archives/music.nsa"));
  uint32_t classic = 0;
  uint32_t others = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& file = corpus[i];
    ArchiveSource archive;
    const int opened = OpenArchive(&kNscripterFormat, file.data(), static_cast<SpiInt>(file.size()), 1, &archive);
    // IsSupported never takes what the full check refuses, nor refuses what it takes.
    EXPECT_EQ(SupportedByHead(&kNscripterFormat, file), opened != kSpiNotArchive ? 1 : 0);
    const int before = ClassicLayout(file);
    if (before >= 0) {
      ++classic;
      EXPECT_EQ(opened, kSpiOk);
      if (opened == kSpiOk) {
        EXPECT_EQ(ChosenLayout(&archive, file), before);
      }
    } else if (opened == kSpiOk) {
      ++others;
    }
    CloseArchive(&kNscripterFormat, &archive);
  }
  // The corpus has archives of both kinds.
  EXPECT_GT(classic, 100u);
  EXPECT_GT(others, 100u);
}

Bytes Wave44() {
  std::string w = "RIFF";
  archive_test::Put32(&w, 36);
  w += "WAVEfmt ";
  archive_test::Put32(&w, 16);
  w += std::string("\x01\x00\x01\x00", 4);
  archive_test::Put32(&w, 22050);
  archive_test::Put32(&w, 44100);
  w += std::string("\x02\x00\x10\x00", 4);
  w += "data";
  archive_test::Put32(&w, 0);
  return Bytes(w.begin(), w.end());
}

void PutChunk(std::string* png, const std::string& type, const std::string& data) {
  const uint32_t size = static_cast<uint32_t>(data.size());
  *png += std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
  const std::string body = type + data;
  *png += body;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size())));
  *png += std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                      static_cast<char>(crc)};
}

// An 8 x 8 RGB PNG of exactly 200 bytes: its comment pads it.
Bytes Png200() {
  std::string rows;
  for (int y = 0; y < 8; ++y) rows += '\0' + std::string(24, static_cast<char>(y * 30));
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(&png, "IHDR", std::string("\0\0\0\x08\0\0\0\x08\x08\x02\0\0\0", 13));
  PutChunk(&png, "IDAT", packed);
  const size_t rest = 200 - png.size() - 12 - 12 - 8;  // tEXt chunk, IEND chunk, "Comment\0"
  PutChunk(&png, "tEXt", std::string("Comment\0", 8) + std::string(rest, 'x'));
  PutChunk(&png, "IEND", "");
  return Bytes(png.begin(), png.end());
}

struct Format {
  const char* name;
  const ArchiveFormat* format;
};
const Format kFormats[] = {{"pembrol", &kNscripterFormat}, {"tarkfen", &kNitroplusFormat}, {"lumidor", &kKoepacFormat}};

// What one format makes of a file: IsSupported by its head in memory and by
// a handle, and the listing of the file and of its image.
struct Verdict {
  int byHead, byHandle, listFile, listImage;
};

Verdict Judge(const ArchiveFormat* format, const Bytes& bytes) {
  const std::string file = AsString(bytes);
  TempFile temp("judged", file);
  Verdict v;
  v.byHead = SupportedByHead(format, file);
  const HANDLE handle = CreateFileA(temp.path(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  v.byHandle = FrameIsSupported(format, "", reinterpret_cast<SpiWord>(handle));
  CloseHandle(handle);
  v.listFile = archive_test::List(format, temp).result;
  v.listImage = archive_test::ListImage(format, file).result;
  return v;
}

TEST(ArchiveRecognition, SmallFilesThatAreNoArchiveAreRefusedByEveryFormat) {
  std::vector<std::pair<std::string, Bytes>> files = {{"44-byte WAVE", Wave44()}, {"200-byte PNG", Png200()}};
  ASSERT_EQ(files[0].second.size(), 44u);
  ASSERT_EQ(files[1].second.size(), 200u);
  std::mt19937 rng(7);
  for (size_t size : {1, 6, 16, 31, 200, 2048, 5000}) {
    for (int seed = 0; seed < 4; ++seed) {
      Bytes random(size);
      for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
      files.push_back({std::to_string(size) + " random bytes", random});
    }
  }
  for (const auto& file : files) {
    for (const Format& f : kFormats) {
      SCOPED_TRACE(file.first + " by " + f.name);
      const Verdict v = Judge(f.format, file.second);
      EXPECT_EQ(v.byHead, 0);
      EXPECT_EQ(v.byHandle, 0);
      EXPECT_EQ(v.listFile, kSpiNotArchive);
      EXPECT_EQ(v.listImage, kSpiNotArchive);
    }
  }
}

// One-entry NSA and SAR archives of 32 bytes or less are NSA archives, and
// neither a PCK nor a KOEPAC archive (recognised, then found damaged).
TEST(ArchiveRecognition, SmallNsaArchivesAreNoOtherFormat) {
  for (int layout = 0; layout < 3; ++layout) {
    for (const char* name : {"a", "bg", "x.ogg"}) {
      for (const Bytes& data : {Bytes(), Bytes(4, 0), Text("tiny"), Bytes(10, 0)}) {
        const Bytes archive = WriteNsa({{name, 0, data, static_cast<uint32_t>(data.size())}}, layout);
        if (archive.size() > 32) continue;
        SCOPED_TRACE("layout " + std::to_string(layout) + ", " + name + ", " + std::to_string(data.size()) +
                     " bytes");
        const Verdict nsa = Judge(&kNscripterFormat, archive);
        EXPECT_EQ(nsa.byHead, 1);
        EXPECT_EQ(nsa.byHandle, 1);
        EXPECT_EQ(nsa.listFile, kSpiOk);
        for (const Format& f : {kFormats[1], kFormats[2]}) {
          SCOPED_TRACE(f.name);
          const Verdict other = Judge(f.format, archive);
          EXPECT_EQ(other.byHead, 0);
          EXPECT_EQ(other.byHandle, 0);
          EXPECT_EQ(other.listFile, kSpiNotArchive);
          EXPECT_EQ(other.listImage, kSpiNotArchive);
        }
      }
    }
  }
}

}  // namespace
