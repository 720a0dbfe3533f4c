// Entry names: the split into folder and file name, and the cut of the parts
// that do not fit the host's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "spi/common/archive_frame.h"

namespace {

TEST(EntryName, SplitsAtTheLastSeparatorOutsideDoubleByteCharacters) {
  struct Case {
    const char* name;
    uint32_t directory;
  };
  const Case cases[] = {
      {"a\\b/c.wav", 4},    {"c.wav", 0},          {"d:x", 2},           {"\x95\x5C.txt", 0},
      {"a/\x95\x5C", 2},    {"\x95\x5C\\x", 3},    {"dir/", 4},          {"", 0},
      {"a/\x95", 2},  // a lead byte at the very end stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitEntryName(c.name, -1), c.directory);
    EXPECT_EQ(SplitEntryName(c.name, static_cast<int32_t>(std::strlen(c.name))), c.directory);
  }
  // With a length, bytes past it are not scanned.
  EXPECT_EQ(SplitEntryName("ab/cd/ef", 4), 3u);
}

TEST(EntryName, StoreCutsPartsThatDoNotFit) {
  ArchiveSource archive;
  std::memset(&archive, 0, sizeof(archive));
  char whole[kLongestEntryName + 1];
  archive.fullName = whole;
  EntryInfo entry;
  std::memset(&entry, 0x55, sizeof(entry));
  const std::string fits = std::string(198, 'd') + "/" + std::string(199, 'f');
  ASSERT_TRUE(StoreEntryName(&archive, &entry, fits.c_str(), static_cast<uint32_t>(fits.size())));
  EXPECT_EQ(archive.nameCut, 0u);
  EXPECT_EQ(std::string(entry.path), fits.substr(0, 199));
  EXPECT_EQ(std::string(entry.filename), std::string(199, 'f'));
  // A 200-byte path keeps its separator; a file name its extension, here with
  // 4 bytes left for a listing suffix.
  const std::string cut = std::string(199, 'd') + "/" + std::string(196, 'f') + ".txt";
  ASSERT_TRUE(StoreEntryName(&archive, &entry, cut.c_str(), static_cast<uint32_t>(cut.size()), 4));
  EXPECT_EQ(archive.nameCut, 1u);
  EXPECT_EQ(std::string(entry.path), std::string(198, 'd') + "/");
  EXPECT_EQ(std::string(entry.filename), std::string(191, 'f') + ".txt");
  EXPECT_EQ(std::string(whole), cut);
  EXPECT_EQ(entry.crc, 0x55555555u);  // nothing written past filename
  const std::string tooLong(kLongestEntryName + 1, 'n');
  EXPECT_FALSE(StoreEntryName(&archive, &entry, tooLong.c_str(), static_cast<uint32_t>(tooLong.size())));
}

}  // namespace
