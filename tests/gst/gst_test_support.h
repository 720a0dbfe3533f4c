// Running the plug-in through GStreamer in the tests: the environment every
// test process starts with (our plug-in, a private registry, the leaks
// tracer), pipelines drained into an appsink, and the two oracles (the
// command-line tool and the core with LoopFade).
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/decoder.h"

namespace gst_test {

// The tests' fixture: a test fails on any GLib warning or critical logged while it runs.
class GstTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  size_t logStart_ = 0;
};

std::string SamplesDir();
std::vector<std::string> SampleFiles();  // every sound in samples/, sorted
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string BaseName(const std::string& path);

// A directory that lives as long as the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether the core takes the file as headerless OKI ADPCM.
bool IsHeaderlessOki(const std::vector<uint8_t>& file);

// `quorvane decode --raw` of `input` with extra options, as raw PCM.
std::vector<uint8_t> CliDecode(const std::string& input, const std::vector<std::string>& options,
                               const TempDir& dir);

// The core with LoopFade in the player's 1024-frame calls: `loops` and
// `fadeMs` as ConfigureLoopFade takes them, an optional SeekToMs first (or,
// with `seekFrame` set, SeekToFrame), and at most `maxFrames` frames.
struct CoreRender {
  std::vector<uint8_t> bytes;
  uint32_t rate = 0;
  uint32_t blockAlign = 0;
  uint32_t startFrame = 0;  // where the seek landed
  uint32_t totalFrames = 0;
  uint32_t loopFrames = 0;
  CodecId codec = kCodecRawPcm;
};
CoreRender RenderWithCore(const std::vector<uint8_t>& file, uint32_t loops, uint32_t fadeMs, int32_t seekMs,
                          uint64_t maxFrames, int64_t seekFrame = -1);

// What a pipeline gave: its samples and what it posted.
struct Played {
  std::vector<uint8_t> bytes;
  GstClockTime firstPts = GST_CLOCK_TIME_NONE;
  std::string caps;      // of the first sample
  std::string error;     // the first error message, empty for none
  std::string warning;   // the first warning message
  bool eos = false;
  bool segmentDone = false;
  gint64 segmentDonePosition = -1;
  GstTagList* tags = nullptr;  // every tag posted, merged
  ~Played();
};

// A pipeline from a gst-launch description with an appsink named "sink".
class Pipeline {
 public:
  explicit Pipeline(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  GstElement* element() const { return pipeline_; }
  GstElement* Child(const char* name) const;  // a new reference
  // Changes the state and waits for it; false when it fails (the error is in `played`).
  bool SetState(GstState state, Played* played);
  // Pulls samples until the end, an error, or more than `maxBytes`.
  void Drain(Played* played, size_t maxBytes = SIZE_MAX);
  // Handles what the bus holds.
  void PollBus(Played* played);

 private:
  // Takes in one message of the bus.
  static void Absorb(GstMessage* message, Played* played);

  GstElement* pipeline_ = nullptr;
  GstAppSink* sink_ = nullptr;
};

// The description of "filesrc ! decodebin ! appsink" over a file.
std::string DecodebinPipeline(const std::string& path);
std::string ElementPipeline(const std::string& path, const std::string& properties);

// Whether a tag list holds a string value, anywhere in a list tag.
bool HasTagString(const GstTagList* tags, const char* tag, const std::string& value);

}  // namespace gst_test
