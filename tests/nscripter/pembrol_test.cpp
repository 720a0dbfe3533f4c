// pembrol's exports: requests outside the plug-in, its information strings,
// and the progress and abort of an extraction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/nscripter/nsa_test_support.h"

namespace {

using namespace nsa_test;

// Each refusal is told apart by its code, so the order of the checks counts: for a missing file
// the archive info call reports the I/O error even with a bad offset, while the file call rejects
// its flags first.
TEST(PembrolExports, RequestsOutsideThePluginAnswerMinusOne) {
  Archive archive(WriteNsa(TwoStored(), 0));
  HLOCAL table = nullptr;
  EXPECT_EQ(FrameGetArchiveInfo(&kNscripterFormat, archive.Path(), 0, 2, &table), kSpiUnsupported);
  EXPECT_EQ(FrameGetArchiveInfo(&kNscripterFormat, archive.Path(), 8, 0, &table), kSpiUnsupported);
  // A missing file answers 6 before the offset is looked at.
  EXPECT_EQ(FrameGetArchiveInfo(&kNscripterFormat, "/nonexistent/x.nsa", 8, 0, &table), kSpiIoError);
  // One check covers the three calls above: none of them may store a handle when it fails.
  EXPECT_EQ(table, nullptr);
  char out[] = "/nonexistent/out";
  // The path does not exist, yet the answer is not kSpiIoError, so the flags have to be judged
  // before the file is opened.
  EXPECT_EQ(FrameGetFile(&kNscripterFormat, "/nonexistent/x.nsa", 6, out, 1, nullptr, 0), kSpiUnsupported);
  EXPECT_EQ(FrameGetFile(&kNscripterFormat, archive.Memory(), 6, out, 1, nullptr, 0), kSpiUnsupported);
  HLOCAL block = nullptr;
  EXPECT_EQ(FrameGetFile(&kNscripterFormat, archive.Path(), 6, reinterpret_cast<char*>(&block), 0x200, nullptr, 0),
            kSpiUnsupported);
  EntryInfo entry;
  EXPECT_EQ(FrameGetFileInfo(&kNscripterFormat, archive.Path(), 8, "a.txt", 0, &entry), kSpiUnsupported);
}

TEST(PembrolExports, PluginInfoCopiesAndCuts) {
  char buffer[16];
  // The filler makes a write past the given length visible: with a length of 4, buffer[4] must
  // still be '#'.
  std::memset(buffer, '#', sizeof(buffer));
  // The result counts the terminator: "00A" plus NUL gives 4 here, and the whole "00AM" plus NUL
  // gives 5 below.
  EXPECT_EQ(FrameGetPluginInfo(&kNscripterFormat, 0, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 5), std::string("00A\0#", 5));  // cut short, still a C string
  EXPECT_EQ(FrameGetPluginInfo(&kNscripterFormat, 0, buffer, 10), 5);
  EXPECT_STREQ(buffer, "00AM");
  // Indexes on either side of 0 to 3, and a buffer of no bytes, answer 0.
  EXPECT_EQ(FrameGetPluginInfo(&kNscripterFormat, 4, buffer, 10), 0);
  EXPECT_EQ(FrameGetPluginInfo(&kNscripterFormat, -1, buffer, 10), 0);
  EXPECT_EQ(FrameGetPluginInfo(&kNscripterFormat, 2, buffer, 0), 0);
  char info[256];
  ASSERT_GT(FrameGetPluginInfo(&kNscripterFormat, 1, info, sizeof(info)), 0);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(info).rfind("Pembrol - NScripter2 Archive extract library ver 0.04 powered by libbzip2 ", 0), 0u);
  EXPECT_NE(std::strstr(info, "1996-2002"), nullptr);
  EXPECT_EQ(info[std::strlen(info) - 1], '.');
  ASSERT_GT(FrameGetPluginInfo(&kNscripterFormat, 3, info, sizeof(info)), 0);
  EXPECT_STREQ(info, "NScripter2 Archive file(*.NSA;*.SAR)");
}

TEST(PembrolExports, AbortOnFirstCallLeavesNoBlockAndNoFile) {
  Archive archive(WriteNsa({StoredEntry("a", Pattern(100000, 1)), StoredEntry("b", Text("B"))}, 0));
  // The last argument picks the progress call that aborts, counted from 0. 100000 bytes make steps
  // 0 and 1 and then the final call, so 2 further down is the final one.
  const Extraction memory = ExtractToMemory(archive, 6, 100000, 0);
  EXPECT_EQ(memory.result, kSpiAborted);
  EXPECT_FALSE(memory.handleSet);
  const Extraction file = ExtractToFile(archive, 6, 0);
  EXPECT_EQ(file.result, kSpiAborted);
  EXPECT_FALSE(file.handleSet);
  // Stopped at the final call, a memory extraction is freed too.
  const Extraction last = ExtractToMemory(archive, 6, 100000, 2);
  EXPECT_EQ(last.result, kSpiAborted);
  EXPECT_FALSE(last.handleSet);
}

TEST(PembrolExports, StoredProgressStepsAndZeroSize) {
  // Three full 65536-byte steps and a rest of 5 bytes. The rest gets a step of its own, but the
  // denominator is the size divided by 65536 and rounded down, 3, so the number 3 is reported
  // twice.
  const Bytes big = Pattern(3 * 65536 + 5, 2);
  Archive ordered(WriteNsa(
      {StoredEntry("a", big), StoredEntry("c", Text("C")), StoredEntry("d", Text("D")), StoredEntry("zero", {})}, 0));
  const Listing listing = List(ordered);
  ASSERT_EQ(listing.result, kSpiOk);
  const Extraction whole = ExtractToMemory(ordered, listing.entries[0].position, listing.entries[0].filesize);
  EXPECT_EQ(whole.result, kSpiOk);
  EXPECT_EQ(whole.bytes, big);
  ASSERT_EQ(whole.calls.size(), 5u);  // steps 0..3, then the final (3, 3)
  for (int i = 0; i < 4; ++i) EXPECT_EQ(whole.calls[i].number, i);
  EXPECT_EQ(whole.calls[4].number, 3);
  EXPECT_EQ(whole.calls[4].denominator, 3);
  // An empty entry still succeeds with a block of its own, and its single call has equal, nonzero
  // values, so a host that divides them gets a finished extraction.
  const Extraction empty = ExtractToMemory(ordered, listing.entries[3].position, 0);
  EXPECT_EQ(empty.result, kSpiOk);
  EXPECT_TRUE(empty.handleSet);
  ASSERT_EQ(empty.calls.size(), 1u);
  EXPECT_EQ(empty.calls[0].number, 65535);
  EXPECT_EQ(empty.calls[0].denominator, 65535);
}

}  // namespace
