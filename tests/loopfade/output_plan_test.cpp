// The output plan (frames out for loops, fade and the ignore-loop setting)
// and the layout check every front end shares.
#include "loopfade/output_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "tests/support/memory_stream.h"

namespace {

// A "wdt1" sound of 16-bit mono silence: `introFrames`, then `loopFrames` that repeat (0: a "wdt0" without loop).
std::vector<uint8_t> Wdt(uint32_t rate, uint32_t introFrames, uint32_t loopFrames) {
  // A looped header has an extra 4-byte loop length at 0x08, which moves the format fields from
  // 0x0A to 0x0E and the header's end from 0x18 to 0x1C. The last field ends exactly there: 0x0E +
  // 12 + 2 = 0x1C.
  const bool looped = loopFrames != 0;
  std::vector<uint8_t> b(looped ? 0x1C : 0x18, 0);
  PutBytes(b, 0, looped ? "wdt1" : "wdt0");
  const uint32_t fields = looped ? 0x0E : 0x0A;
  // Lengths are stored in bytes, and a mono 16-bit frame takes 2 of them.
  PutLE32(b, 0x04, introFrames * 2);
  if (looped) PutLE32(b, 0x08, loopFrames * 2);
  PutLE16(b, fields, 1);
  PutLE32(b, fields + 2, rate);
  PutLE16(b, fields + 10, 2);
  PutLE16(b, fields + 12, 16);
  b.resize(b.size() + 2 * (introFrames + loopFrames));
  if (b.size() < 64) b.resize(64);
  return b;
}

OutputSettings Settings(double loops, double fadeSeconds, bool ignoreLoop = false, bool loopChunk = false) {
  OutputSettings s;
  s.loops = loops;
  s.fadeSeconds = fadeSeconds;
  s.ignoreLoop = ignoreLoop;
  s.loopChunk = loopChunk;
  return s;
}

// Each plan, and the frames LoopFade renders for it in the players' calls.
TEST(OutputPlan, FramesForLoopsFadesAndTheIgnoreLoopSetting) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    OutputSettings settings;
    // Handed to PlanOutput in place of the decoder's own count. The value 300 ends inside the
    // loop, which covers frames 200 to 400.
    uint32_t decodable;  // 0: all of them
    // The passes are rounded up here: 2.5 gives 3 and 0.5 gives 1, while 0 stands for repeating
    // without end.
    uint32_t loops, fadeMs;
    // Intro, passes and fade added up, with the fraction of a pass kept: 200 + 2.5 x 200 + 100 =
    // 800, and 200 + 0.5 x 200 = 300.
    uint64_t frames;
    uint32_t loopStart, loopFrames;
    bool dropped;
  } cases[] = {
      // 1000 Hz, 400 frames, the last 200 loop.
      {"two passes and a fade", Wdt(1000, 200, 200), Settings(2, 0.1), 0, 2, 100, 700, 0, 0, false},
      {"2.5 passes: half a loop more", Wdt(1000, 200, 200), Settings(2.5, 0.1), 0, 3, 100, 800, 0, 0, false},
      {"0.5 passes end inside the loop", Wdt(1000, 200, 200), Settings(0.5, 0), 0, 1, 0, 300, 0, 0, false},
      {"ignore the loop", Wdt(1000, 200, 200), Settings(2, 5, true), 0, 1, 0, 400, 0, 0, false},
      {"mark the loop", Wdt(1000, 200, 200), Settings(2, 5, false, true), 0, 1, 0, 400, 200, 200, false},
      {"loops 0 repeat without end", Wdt(1000, 200, 200), Settings(0, 5), 0, 0, 5000, kEndlessFrames, 0, 0, false},
      {"a loop past what decodes is dropped", Wdt(1000, 200, 200), Settings(2, 5, false, true), 300, 1, 0, 300, 0, 0,
       true},
      {"ignored, a loop past the data is not dropped", Wdt(1000, 200, 200), Settings(2, 5, true), 300, 1, 0, 300, 0,
       0, false},
      {"no loop: played once", Wdt(1000, 400, 0), Settings(3, 5), 0, 1, 0, 400, 0, 0, false},
      // 0.7 s at 44100 Hz is 30869.99... frames: 30869, as vgmstream-cli counts it.
      {"a fractional fade is truncated", Wdt(44100, 100, 100), Settings(1, 0.7), 0, 1, 700, 200 + 30869, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream stream(c.file);
    Decoder* dec = OpenDecoder(stream.stream());
    ASSERT_NE(dec, nullptr);
    const OutputPlan plan = PlanOutput(dec, c.settings, c.decodable != 0 ? c.decodable : GetTotalFrames(dec));
    EXPECT_EQ(plan.loops, c.loops);
    EXPECT_EQ(plan.fadeMs, c.fadeMs);
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.loopStart, c.loopStart);
    EXPECT_EQ(plan.loopFrames, c.loopFrames);
    EXPECT_EQ(plan.loopDropped, c.dropped);
    // An endless plan would keep the render loop below running forever. An overridden frame count
    // is known to PlanOutput alone, as the decoder behind the LoopFade still has its full length,
    // so those cases stop at the plan.
    if (plan.frames != kEndlessFrames && c.decodable == 0) {
      LoopFade* fade = CreateLoopFade(dec);
      ASSERT_NE(fade, nullptr);
      ApplyOutputPlan(fade, plan);
      std::vector<uint8_t> buffer(1024 * 2);
      uint64_t rendered = 0;
      // A return of 0 ends the output. Blocks may be shorter than 1024 frames, so the returned
      // counts are summed rather than the calls.
      for (uint32_t n; (n = RenderWithFade(fade, buffer.data(), 1024)) != 0;) rendered += n;
      EXPECT_EQ(rendered, plan.frames);
      DestroyLoopFade(fade);
    }
    // The decoder is closed last because the LoopFade was created on it.
    CloseDecoder(dec);
  }
}

// Whether a layout can be written, and the reason in the words every front end shows.
TEST(OutputPlan, LayoutCheckAndItsReasons) {
  // The cases sit right at these limits: 999 Hz is one below the lowest rate and 9 channels one
  // above the highest count.
  constexpr LayoutLimits kPlayer = {1000, 1000000, 8, false};
  // Differs from kFileLayout in the FLAC flag alone, so the same 32-bit layout fails with one and
  // passes with the other.
  LayoutLimits flac = kFileLayout;
  flac.flac = true;
  struct Case {
    // Rate, channels, bits and bytes per frame. Two channels of 16 bits need 4 bytes, so a frame
    // size of 6 is a fault, while the 9-channel case has a matching 18 and fails for its channels.
    SampleLayout layout;
    LayoutLimits limits;
    LayoutFault fault;
    // A fragment of the message. The empty one is found in any text, so for kNone the fault code
    // is the real check.
    const char* says;
  } cases[] = {
      {{44100, 2, 16, 4}, kFileLayout, LayoutFault::kNone, ""},
      {{0, 2, 16, 4}, kFileLayout, LayoutFault::kNoSampleRate, "the file gives a sample rate of 0 Hz"},
      {{999, 2, 16, 4}, kPlayer, LayoutFault::kSampleRate, "a sample rate of 999 Hz, which cannot be written"},
      {{22050, 1, 12, 2}, kFileLayout, LayoutFault::kSampleWidth, "the file gives 12-bit samples"},
      {{22050, 0, 16, 2}, kFileLayout, LayoutFault::kChannels, "the file gives 0 channels"},
      {{22050, 9, 16, 18}, kPlayer, LayoutFault::kChannels, "9 channels, more than can be written"},
      {{22050, 2, 16, 6}, kFileLayout, LayoutFault::kFrameSize,
       "its frame size (6 bytes) does not match 2 channels of 16 bits"},
      {{22050, 2, 32, 8}, flac, LayoutFault::kFlacWidth, "FLAC cannot hold 32-bit samples"},
      {{22050, 2, 32, 8}, kFileLayout, LayoutFault::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const LayoutFault fault = CheckLayout(c.layout, c.limits);
    EXPECT_EQ(fault, c.fault);
    char text[160];
    DescribeLayoutFault(fault, c.layout, text, sizeof text);
    EXPECT_NE(std::string(text).find(c.says), std::string::npos) << text;
  }
}

}  // namespace
