// The Winamp 2 module's ini file: what is read from it, what is written, and
// that a value out of bounds or not a number leaves the setting as it was.
#include "winamp2/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Parsing starts from default settings, so a key that is absent or refused shows as its default: 2
// loops, 5000 ms, loops not ignored.
PlaySettings Parse(const std::string& text) {
  PlaySettings settings;
  ParseSettings(text.data(), text.size(), &settings);
  return settings;
}

TEST(Winamp2Settings, ReadsTheSectionOnly) {
  struct Case {
    const char* text;
    uint32_t loops;
    uint32_t fadeMs;
    bool ignore;
  };
  // The fade is written in seconds and kept in milliseconds: 0.125 gives 125, but 1.2345, with a
  // fourth decimal, leaves 5000. The bounds 100000 and 3600 still pass; one more of either does
  // not.
  const Case cases[] = {
      {"", 2, 5000, false},
      {"[Quorvane]\r\nloops=3\r\nfade=2.5\r\nignore_loops=1\r\n", 3, 2500, true},
      {"[quorvane]\nLOOPS = 0\n fade=0.125 \n", 0, 125, false},
      {"[Other]\nloops=7\n[Quorvane]\nfade=1\n[Next]\nfade=9\n", 2, 1000, false},
      {"[Quorvane]\nloops=-1\nfade=1.2345\nignore_loops=2\n", 2, 5000, false},
      {"[Quorvane]\nloops=100001\nfade=3601\n", 2, 5000, false},
      {"[Quorvane]\nloops=100000\nfade=3600\n", 100000, 3600000, false},
      {"[Quorvane]\nloops=4x\n;loops=5\nfade=\n", 2, 5000, false},
      {"[Quorvane]\nloops=3", 3, 5000, false},
  };
  for (const Case& c : cases) {
    const PlaySettings s = Parse(c.text);
    EXPECT_EQ(s.loops, c.loops) << c.text;
    EXPECT_EQ(s.fadeMs, c.fadeMs) << c.text;
    EXPECT_EQ(s.ignoreLoops, c.ignore) << c.text;
  }
}

TEST(Winamp2Settings, WrittenTextReadsBack) {
  // In seconds these need from none to three decimals, 0.125 being the longest, and include both
  // bounds.
  for (uint32_t fade : {0u, 5000u, 2500u, 250u, 125u, 3600000u}) {
    PlaySettings s;
    s.loops = 7;
    s.fadeMs = fade;
    // True for one fade only, so both values of the flag are tried.
    s.ignoreLoops = fade == 250;
    char text[256];
    const size_t n = FormatSettings(s, text, sizeof text);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::strlen(text), n);
    const PlaySettings back = Parse(std::string(text, n));
    EXPECT_EQ(back.loops, 7u);
    EXPECT_EQ(back.fadeMs, fade);
    EXPECT_EQ(back.ignoreLoops, fade == 250);
  }
  PlaySettings s;
  // Too small for the text, which must give 0 rather than a cut length.
  char tiny[8];
  EXPECT_EQ(FormatSettings(s, tiny, sizeof tiny), 0u);
}

}  // namespace
