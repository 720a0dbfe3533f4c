// Many sounds decoded at once on many threads give what each gives alone: no
// decoder shares mutable state with another (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <vector>

#include "core/decoder.h"
#include "tests/support/memory_stream.h"
#include "tests/robustness/on_threads.h"
#include "tests/robustness/sample_sounds.h"

namespace {

// Everything a front end does with one sound: play it through, loop on, seek
// to a few places and play on. Returns the bytes rendered, in order.
std::vector<uint8_t> Play(const std::vector<uint8_t>& file) {
  MemoryStream stream(file);
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) return {};
  std::vector<uint8_t> all;
  std::vector<uint8_t> chunk(static_cast<size_t>(GetBlockAlign(dec)) * 1000);
  auto render = [&](uint32_t frames) {
    const uint32_t n = RenderFrames(dec, chunk.data(), frames);
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n) * GetBlockAlign(dec));
    return n;
  };
  while (render(1000) == 1000) {
  }
  const uint32_t total = GetTotalFrames(dec);
  for (uint32_t target : {total / 3, 0u, total - total / 4}) {
    SeekToFrame(dec, target);
    render(700);
  }
  SetLoopEnabled(dec, 1);
  SeekToFrame(dec, total / 2);
  for (int i = 0; i < 8; ++i) render(1000);
  CloseDecoder(dec);
  return all;
}

TEST(Threads, SoundsDecodedAtOnceMatchTheirDecodingAlone) {
  const std::vector<std::vector<uint8_t>> files = SampleFiles();
  ASSERT_GE(files.size(), 3u);
  std::vector<std::vector<uint8_t>> alone;
  for (const auto& file : files) alone.push_back(Play(file));

  const std::vector<int> mismatches = MismatchesOnThreads(
      8, 3, files.size(), [&](int, size_t k) { return Play(files[k]) == alone[k]; });
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
