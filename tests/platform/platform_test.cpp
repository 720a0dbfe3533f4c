#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/windows_api.h"

namespace {

// expected is a * b / c rounded to the nearest integer, or -1 on failure. As -1 is also a genuine
// quotient (-1 * 1 / 2), the result alone cannot tell the two apart.
struct MulDivCase {
  int a, b, c, expected;
};

TEST(MulDiv, RoundsHalvesAwayFromZeroAndReportsOverflow) {
  // The lowest int is spelled -0x7FFFFFFF - 1 because 0x80000000 is an unsigned literal.
  const MulDivCase cases[] = {
      {1000, 22050, 1000, 22050},     // ms to frames
      {22051, 1000, 22050, 1000},     // one frame more than a second
      {1, 1, 2, 1},                   // 0.5 rounds up
      {-1, 1, 2, -1},                 // -0.5 rounds away from zero
      {1, 1, -2, -1},                 // negative divisor
      {-1, -1, -2, -1},               // 1 / -2
      {3, 1, 4, 1},                   // 0.75
      {1, 1, 3, 0},                   // 0.33
      {5, 1, 0, -1},                  // no divisor
      {0x7FFFFFFF, 2, 1, -1},         // quotient too large
      {0x7FFFFFFF, 2, 2, 0x7FFFFFFF}, // 64-bit product
      {-0x7FFFFFFF - 1, 1, 1, -0x7FFFFFFF - 1},
      {-0x7FFFFFFF - 1, -1, 1, -1},   // +2^31 does not fit
      {1000000, 8000, 1000, 8000000},
  };
  for (const MulDivCase& t : cases) {
    EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
  }
}

TEST(AnsiStrings, Utf8StepsNeverSplitACharacter) {
  // Offsets: 'a' at 0, the character at 1 to 3, '/' at 4, the terminator at 5.
  const char* text = "a\xE5\xA3\xB0/";  // 'a', a three-byte character, '/'
  const char* p = CharNextA(text);
  EXPECT_EQ(p, text + 1);
  p = CharNextA(p);
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(*p, '/');
  EXPECT_EQ(CharNextA(text + 5), text + 5);  // stays on the terminator
  // Going back from 4 must pass the trailing bytes at 3 and 2 and land on the first byte at 1.
  EXPECT_EQ(CharPrevA(text, text + 4), text + 1);
  EXPECT_EQ(CharPrevA(text, text + 1), text);
  EXPECT_EQ(CharPrevA(text, text), text);
}

TEST(AnsiStrings, CopyCompareAndLeadBytes) {
  char out[4];
  // The count includes the terminator, so 4 leaves room for three characters.
  lstrcpynA(out, "abcdef", 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcmpiA("Voice.WAV", "voice.wav"), 0);
  EXPECT_NE(lstrcmpA("Voice.WAV", "voice.wav"), 0);
  EXPECT_LT(lstrcmpA("a", "b"), 0);
  // Shift-JIS lead bytes.
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0x9F));
  EXPECT_TRUE(IsDBCSLeadByte(0xE0));
  EXPECT_TRUE(IsDBCSLeadByte(0xFC));
  // The values just outside the ranges 0x81-0x9F and 0xE0-0xFC, plus the backslash.
  EXPECT_FALSE(IsDBCSLeadByte(0x80));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte(0x5C));
  EXPECT_FALSE(IsDBCSLeadByte(0xFD));
  char formatted[32];
  // The result leaves out the terminator: eight digits and ".wav" make 12, in 13 bytes.
  EXPECT_EQ(wsprintfA(formatted, "%08d.wav", 7), 12);
  EXPECT_STREQ(formatted, "00000007.wav");
}

// Entry names are Shift-JIS: a trail byte that looks like an ASCII letter is
// part of its character and is not folded.
TEST(AnsiStrings, CaseInsensitiveCompareKeepsDoubleByteCharactersWhole) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The literals are split after \x41 because a hex escape would swallow a following 'A' or 'a' as
  // another digit.
  const Case cases[] = {
      {"\x83\x41.wav", "\x83\x61.wav", false},          // two katakana, trail bytes 'A' and 'a'
      {"\x83\x41" "A.WAV", "\x83\x41" "a.wav", true},  // letters after the character still fold
      {"dir\\\x83\x41", "DIR\\\x83\x41", true},
      {"abc\x83", "ABC\x83", true},                     // a lead byte at the very end
      {"\x83", "\x83\x41", false},
  };
  for (const Case& c : cases) {
    // Both orders are tried, so a string ending in a lead byte is met on either side.
    EXPECT_EQ(lstrcmpiA(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(lstrcmpiA(c.b, c.a) == 0, c.equal) << c.b << " / " << c.a;
  }
}

// The output, terminator included, never exceeds the 1024 bytes that the
// system guarantees.
TEST(AnsiStrings, FormattedOutputFitsIn1024Bytes) {
  const std::string longText(2000, 'x');
  // The filler reaches past 1024, so an overrun shows up as a changed byte at out[1024].
  std::string out(1100, '\xA5');
  const int n = wsprintfA(&out[0], "%s", longText.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(out[1023], '\0');
  EXPECT_EQ(out[1024], '\xA5');
  EXPECT_EQ(out.compare(0, 1023, longText, 0, 1023), 0);
}

TEST(WideChars, ConvertToUtf8) {
  // 0xD83D and 0xDE00 are a surrogate pair: one character, four bytes in UTF-8.
  const WCHAR wide[] = {'A', 0x58F0, 0xD83D, 0xDE00, 0};
  char out[16];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, sizeof out, nullptr, nullptr);
  EXPECT_EQ(n, 9);  // 1 + 3 + 4 + terminator
  EXPECT_STREQ(out, "A\xE5\xA3\xB0\xF0\x9F\x98\x80");
  // With no buffer and size 0 the call only reports the bytes needed.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 9);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 3, nullptr, nullptr), 0);  // too small
}

TEST(Files, CreateWriteSeekReadAndSize) {
  char path[] = "/tmp/qv_platform_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; CREATE_ALWAYS then opens over the existing empty file.
  close(fd);
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  CloseHandle(h);

  h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts nonzero so that the check below proves the call stored the high half.
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  // Asks for 16 bytes at offset 6 of 11, so 5 arrive; the zeroed buffer terminates them.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(done, 5u);  // the file ends
  EXPECT_STREQ(buf, "world");
  CloseHandle(h);
  unlink(path);

  // Relies on the unlink above: OPEN_EXISTING must not create the missing file.
  EXPECT_EQ(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("/tmp", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST(Memory, LocalBlocksAreTheirOwnAddressAndZeroFilled) {
  HLOCAL block = LocalAlloc(LHND, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LocalLock(block), block);
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(LocalFree(block), nullptr);
  // Sizes are exact, a zero-size block is a real block, and free() releases
  // any of them, as a Linux host does.
  for (SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{5}, SIZE_T{4097}}) {
    HLOCAL sized = LocalAlloc(LPTR, size);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(LocalSize(sized), size);
    EXPECT_EQ(LocalLock(sized), sized);
    free(sized);
  }
  LONG counter = 0;
  EXPECT_EQ(InterlockedIncrement(&counter), 1);
  EXPECT_EQ(InterlockedDecrement(&counter), 0);
}

}  // namespace
