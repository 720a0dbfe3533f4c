// The tarkfen deliverable: its information strings and a first call, through the
// exports of the file as built (the export table itself is checked elsewhere).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "spi/common/archive_frame.h"

namespace {

typedef int (*GetPluginInfoFn)(int, char*, int);
typedef int (*GetArchiveInfoFn)(char*, SpiInt, unsigned, HLOCAL*);

TEST(TarkfenPlugin, InformationAndAFirstCallThroughTheExports) {
  void* library = dlopen(QV_TARKFEN_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const GetPluginInfoFn getPluginInfo = reinterpret_cast<GetPluginInfoFn>(dlsym(library, "GetPluginInfo"));
  ASSERT_NE(getPluginInfo, nullptr);
  const char* const expected[] = {
      "00AM",
      ("Tarkfen - NitroPlus Archive extract library ver 0.02 powered by zlib 1.1.4 "
       "Copyright (C) 1995-2002 Jean-loup Gailly and Mark Adler"),
      "*.PAK",
      "HelloWorldPack Archive file(*.PAK)",
      "*.PCK",
      "Kikokugai(demo)Pack Archive file(*.PCK)",
  };
  char buffer[256];
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(getPluginInfo(i, buffer, sizeof(buffer)), static_cast<int>(std::string(expected[i]).size()) + 1);
    EXPECT_STREQ(buffer, expected[i]);
  }
  EXPECT_EQ(getPluginInfo(6, buffer, sizeof(buffer)), 0);

  // A one-entry PCK image, listed through the plug-in's own export.
  std::string image("\x02\0\0\0\x05\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0h\rab\rZ", 30);
  const GetArchiveInfoFn getArchiveInfo = reinterpret_cast<GetArchiveInfoFn>(dlsym(library, "GetArchiveInfo"));
  HLOCAL table = nullptr;
  ASSERT_EQ(getArchiveInfo(image.data(), static_cast<SpiInt>(image.size()), 1, &table), 0);
  const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
  EXPECT_STREQ(entries[0].filename, "ab");
  EXPECT_EQ(entries[1].method[0], '\0');
  LocalFree(table);
  dlclose(library);
}

}  // namespace
