// Every heap allocation and every stream read of an open, a play-through and
// some seeks, made to fail one at a time: the open returns null or the
// decoder renders short counts, the stream's references come back, and (in
// the sanitizer build) nothing leaks.
#include <gtest/gtest.h>

#include <vector>

#include "core/decoder.h"
#include "platform/test_hooks.h"
#include "tests/support/memory_stream.h"
#include "tests/robustness/sample_sounds.h"

namespace {

// A stream whose Nth read fails (reads nothing); 0 fails none.
struct FailingStream : MemoryStream {
  explicit FailingStream(std::vector<uint8_t> bytes) : MemoryStream(std::move(bytes)) { base.ops = &kFailingOps; }
  int failAt = 0;
  static uint32_t FailingRead(SoundStream* s, void* buffer, uint32_t count) {
    FailingStream* self = reinterpret_cast<FailingStream*>(s);
    if (self->reads + 1 == self->failAt) {
      ++self->reads;
      return 0;
    }
    return Read(s, buffer, count);
  }
  static constexpr SoundStreamOps kFailingOps = {Refs::AddRef, Refs::Release, GetSize, FailingRead, Seek, GetName};
};

struct Outcome {
  bool opened = false;
  uint32_t frames = 0;  // rendered in all
};

Outcome Play(FailingStream& stream) {
  Outcome outcome;
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) return outcome;
  outcome.opened = true;
  std::vector<uint8_t> chunk(static_cast<size_t>(GetBlockAlign(dec)) * 4096);
  uint32_t n;
  while ((n = RenderFrames(dec, chunk.data(), 4096)) > 0) outcome.frames += n;
  EXPECT_LE(outcome.frames, GetTotalFrames(dec));
  SeekToFrame(dec, GetTotalFrames(dec) / 2);
  outcome.frames += RenderFrames(dec, chunk.data(), 100);
  CloseDecoder(dec);
  return outcome;
}

TEST(FailureInjection, EverySoundAllocationAndRead) {
  const std::vector<std::vector<uint8_t>> files = SampleFiles();
  ASSERT_GE(files.size(), 3u);
  for (size_t f = 0; f < files.size(); ++f) {
    FailingStream clean(files[f]);
    qv_test::ResetHooks();
    const Outcome normal = Play(clean);
    const uint64_t allocations = qv_test::AllocationCount();
    ASSERT_TRUE(normal.opened) << f;
    ASSERT_GE(allocations, 1u) << f;

    for (uint64_t n = 1; n <= allocations; ++n) {
      FailingStream stream(files[f]);
      qv_test::ResetHooks();
      qv_test::FailAllocation(n);
      const Outcome failed = Play(stream);
      qv_test::ResetHooks();
      // Rendering allocates nothing: every allocation is the open's.
      EXPECT_FALSE(failed.opened) << "file " << f << ", allocation " << n;
      EXPECT_EQ(stream.refs, 1) << "file " << f << ", allocation " << n;
    }

    for (int n = 1; n <= clean.reads; ++n) {
      FailingStream stream(files[f]);
      stream.failAt = n;
      const Outcome failed = Play(stream);
      EXPECT_EQ(stream.refs, 1) << "file " << f << ", read " << n;
      // A failed read is the end of the data: never more than without it.
      EXPECT_LE(failed.frames, normal.frames) << "file " << f << ", read " << n;
    }
  }
}

}  // namespace
