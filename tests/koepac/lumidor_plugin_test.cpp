// The lumidor deliverable: its information strings and a first call, through the
// exports of the file as built (the export table itself is checked elsewhere).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "spi/common/archive_frame.h"

namespace {

// Loads the built plugin with dlopen and calls it as a host would, through function pointers found
// by name. The pointer types must match the exported signatures, since dlsym returns an untyped
// address. The pointers are valid only until dlclose, which therefore comes last.
typedef int (*GetPluginInfoFn)(int, char*, int);
typedef int (*IsSupportedFn)(char*, SpiWord);

TEST(LumidorPlugin, InformationAndAFirstCallThroughTheExports) {
  void* library = dlopen(QV_LUMIDOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const GetPluginInfoFn getPluginInfo = reinterpret_cast<GetPluginInfoFn>(dlsym(library, "GetPluginInfo"));
  ASSERT_NE(getPluginInfo, nullptr);
  const char* const expected[] = {
      "00AM",
      "Lumidor - KOEPAC Archive extract library ver 0.01",
      "*.KOE",
      "KOEPAC Archive file(*.KOE)",
  };
  char buffer[128];
  for (int i = 0; i < 4; ++i) {
    // The return value counts the closing zero byte, so "00AM" gives 5; an index past the last
    // string gives 0.
    ASSERT_EQ(getPluginInfo(i, buffer, sizeof(buffer)), static_cast<int>(std::string(expected[i]).size()) + 1);
    EXPECT_STREQ(buffer, expected[i]);
  }
  EXPECT_EQ(getPluginInfo(4, buffer, sizeof(buffer)), 0);

  const IsSupportedFn isSupported = reinterpret_cast<IsSupportedFn>(dlsym(library, "IsSupported"));
  char name[] = "x.koe";
  std::string head = "KOEPAC";
  head.resize(32, '\0');
  EXPECT_EQ(isSupported(name, reinterpret_cast<SpiWord>(head.data())), 1);
  // The file name stays the same, so the changed answer comes from the head alone.
  head[0] = 'k';
  EXPECT_EQ(isSupported(name, reinterpret_cast<SpiWord>(head.data())), 0);
  dlclose(library);
}

}  // namespace
