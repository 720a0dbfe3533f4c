// The lumidor deliverable: its information strings and a first call, through the
// exports of the file as built (the export table itself is checked elsewhere).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "spi/common/archive_frame.h"
#include "tests/koepac/voice_table_writer.h"
#include "tests/support/archive_test_support.h"

namespace {

// Loads the built plug-in with dlopen and calls it as a host does, through functions looked up by
// name. The signatures here have to match the exports, because dlsym returns an untyped address
// and the casts check nothing. One test reads the information strings and tries recognition on a
// bare head. The other lists an archive, hands each entry's position back to GetFile and compares
// the bytes. Handles that the library gave out are freed before dlclose.
typedef int (*GetPluginInfoFn)(int, char*, int);
typedef int (*IsSupportedFn)(char*, SpiWord);
typedef int (*GetArchiveInfoFn)(char*, SpiInt, unsigned, HLOCAL*);
typedef int (*GetFileFn)(char*, SpiInt, char*, unsigned, ProgressCallback, SpiInt);

TEST(LumidorPlugin, InformationAndAFirstCallThroughTheExports) {
  void* library = dlopen(QV_LUMIDOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const GetPluginInfoFn getPluginInfo = reinterpret_cast<GetPluginInfoFn>(dlsym(library, "GetPluginInfo"));
  ASSERT_NE(getPluginInfo, nullptr);
  // After the first two strings come pairs: a file pattern at an even index and its description at
  // the next odd one.
  const char* const expected[] = {
      "00AM",
      "Lumidor - KOEPAC Archive extract library ver 0.01",
      "*.KOE",
      "KOEPAC Archive file(*.KOE)",
      "*.NWK;*.OVK",
      "NWK/OVK Archive file(*.NWK;*.OVK)",
  };
  char buffer[128];
  for (int i = 0; i < 6; ++i) {
    // The returned length counts the terminating NUL, so "00AM" gives 5.
    ASSERT_EQ(getPluginInfo(i, buffer, sizeof(buffer)), static_cast<int>(std::string(expected[i]).size()) + 1);
    EXPECT_STREQ(buffer, expected[i]);
  }
  // The index after the last string returns 0, which is how a caller finds the end of the list.
  EXPECT_EQ(getPluginInfo(6, buffer, sizeof(buffer)), 0);

  const IsSupportedFn isSupported = reinterpret_cast<IsSupportedFn>(dlsym(library, "IsSupported"));
  char name[] = "x.koe";
  std::string head = "KOEPAC";
  // Filled up to the 32 bytes of a KOEPAC head, since only an address is passed and no length.
  head.resize(32, '\0');
  EXPECT_EQ(isSupported(name, reinterpret_cast<SpiWord>(head.data())), 1);
  // The name still ends in .koe, so the refusal comes from the bytes alone, and case matters in
  // them.
  head[0] = 'k';
  EXPECT_EQ(isSupported(name, reinterpret_cast<SpiWord>(head.data())), 0);
  dlclose(library);
}

// NWK and OVK archives through the same exports: listed, and every entry
// extracted to memory as stored.
TEST(LumidorPlugin, VoiceTablesThroughTheExports) {
  void* library = dlopen(QV_LUMIDOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto getArchiveInfo = reinterpret_cast<GetArchiveInfoFn>(dlsym(library, "GetArchiveInfo"));
  const auto getFile = reinterpret_cast<GetFileFn>(dlsym(library, "GetFile"));
  const auto isSupported = reinterpret_cast<IsSupportedFn>(dlsym(library, "IsSupported"));
  ASSERT_TRUE(getArchiveInfo != nullptr && getFile != nullptr && isSupported != nullptr);
  using voice_table_writer::Voice;
  const std::vector<Voice> nwk = {{1234, voice_table_writer::PlainNwa(100)}, {7, voice_table_writer::PlainNwa(3)}};
  const std::vector<Voice> ovk = {{5, voice_table_writer::OggLike(70000, 'o')}};
  for (const bool isOvk : {false, true}) {
    const std::vector<Voice>& voices = isOvk ? ovk : nwk;
    const std::string image = voice_table_writer::Build(voices, isOvk);
    archive_test::TempFile file(isOvk ? "v.ovk" : "v.nwk", image);
    char name[] = "v";
    EXPECT_EQ(isSupported(name, reinterpret_cast<SpiWord>(image.data())), 1);
    HLOCAL table = nullptr;
    ASSERT_EQ(getArchiveInfo(const_cast<char*>(file.path()), 0, 0, &table), kSpiOk);
    const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
    for (size_t i = 0; i < voices.size(); ++i) {
      char expected[16];
      snprintf(expected, sizeof(expected), isOvk ? "%08u.ogg" : "%08u.nwa", voices[i].id);
      EXPECT_STREQ(entries[i].filename, expected);
      HLOCAL block = nullptr;
      // The flag 0x100 asks for extraction to memory: the destination is then the address of a
      // handle to fill instead of a path.
      ASSERT_EQ(getFile(const_cast<char*>(file.path()), entries[i].position, reinterpret_cast<char*>(&block), 0x100,
                        nullptr, 0),
                kSpiOk);
      // Comparing LocalSize bytes means that a block longer than the entry fails as well as a
      // wrong one.
      EXPECT_EQ(std::string(static_cast<const char*>(LocalLock(block)), LocalSize(block)), voices[i].bytes);
      LocalUnlock(block);
      LocalFree(block);
    }
    // An entry with an empty method closes the table, right after the last voice.
    EXPECT_EQ(entries[voices.size()].method[0], '\0');
    LocalUnlock(table);
    LocalFree(table);
  }
  dlclose(library);
}

}  // namespace
