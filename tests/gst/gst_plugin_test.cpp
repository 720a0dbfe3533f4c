// The GStreamer plug-in as players use it: type finding, decodebin, the
// element's properties, seeking, looping, tags, queries and damaged files,
// against the command-line tool and the core.
#include <gst/app/gstappsrc.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "tests/gst/gst_test_support.h"
#include "tests/support/memory_stream.h"
#include "tests/support/sound_files.h"
#include "tests/support/xpcm_files.h"

namespace {

using namespace gst_test;

using PluginTest = GstTest;

// The first difference, rather than two dumps of bytes.
void ExpectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const auto diff = std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                                  expected.begin());
  if (diff.first != actual.begin() + std::min(actual.size(), expected.size())) {
    ADD_FAILURE() << "first difference at byte " << (diff.first - actual.begin());
  }
}

GstClockTime FrameTime(uint64_t frame, uint32_t rate) { return gst_util_uint64_scale_int(frame, GST_SECOND, rate); }

std::string SamplePath(const char* name) { return SamplesDir() + "/" + name; }

// The codec name our element tags a sample with; empty for RIFF WAVE, which wavparse plays.
std::string OurCodecTag(const std::string& sample) {
  MemoryStream stream(ReadFile(sample));
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) return "";
  const std::string codec = strcmp(GetContainer(dec)->family, "riff") == 0 ? "" : GetCodecName(GetCodecId(dec));
  CloseDecoder(dec);
  return codec;
}

// Loop samples: every sample with a loop region.
std::vector<std::string> LoopingSamples() {
  std::vector<std::string> found;
  for (const std::string& sample : SampleFiles()) {
    MemoryStream stream(ReadFile(sample));
    Decoder* dec = OpenDecoder(stream.stream());
    if (dec != nullptr && GetLoopFrames(dec) != 0) found.push_back(sample);
    CloseDecoder(dec);
  }
  return found;
}

TEST_F(PluginTest, DecodebinPlaysEverySampleAsTheCommandLineTool) {
  TempDir dir;
  for (const std::string& sample : SampleFiles()) {
    SCOPED_TRACE(sample);
    Pipeline pipeline(DecodebinPipeline(sample));
    Played played;
    pipeline.Drain(&played);
    EXPECT_TRUE(played.eos);
    EXPECT_EQ(played.error, "");
    EXPECT_EQ(played.warning, "");
    const std::string codec = OurCodecTag(sample);
    if (!codec.empty()) {
      EXPECT_TRUE(HasTagString(played.tags, GST_TAG_AUDIO_CODEC, codec)) << "not decoded by quorvanedec";
    }
    ExpectSameBytes(played.bytes, CliDecode(sample, {}, dir));
  }
}

// The properties take the command-line tool's -l, -f and -i.
TEST_F(PluginTest, LoopsFadeAndIgnoreLoopMatchTheCommandLineTool) {
  struct Setting {
    const char* properties;
    std::vector<std::string> options;
  };
  const Setting settings[] = {
      {"loops=1 fade=0", {"-l", "1", "-f", "0"}},
      {"loops=3 fade=2.5", {"-l", "3", "-f", "2.5"}},
      {"loops=2 fade=0.01", {"-l", "2", "-f", "0.01"}},
      {"ignore-loop=true", {"-i"}},
  };
  TempDir dir;
  std::vector<std::string> samples = LoopingSamples();
  ASSERT_FALSE(samples.empty());
  samples.push_back(SamplePath("tone.waf"));  // no loop: every setting plays it once
  for (const std::string& sample : samples) {
    for (const Setting& setting : settings) {
      SCOPED_TRACE(sample + " " + setting.properties);
      Pipeline pipeline(ElementPipeline(sample, setting.properties));
      Played played;
      pipeline.Drain(&played);
      EXPECT_TRUE(played.eos);
      ExpectSameBytes(played.bytes, CliDecode(sample, setting.options, dir));
    }
  }
}

// A track read from a local file takes its loop from the game's Gameexe.ini
// beside it, as the command-line tool does: the same bytes, loops and fade.
TEST_F(PluginTest, NwaLoopsFromTheGamesFileBesideIt) {
  TempDir dir;
  const std::string track = dir.File("BGM01.nwa");
  WriteFile(track, ReadFile(SamplePath("tone_stereo.nwa")));
  const std::string ini = "#DSTRACK = 00000000 - 99999999 - 00001000 = \"bgm01\" = \"\"\r\n";
  WriteFile(dir.File("Gameexe.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
  Pipeline pipeline(DecodebinPipeline(track));
  Played played;
  pipeline.Drain(&played);
  EXPECT_TRUE(played.eos);
  const std::vector<uint8_t> expected = CliDecode(track, {}, dir);
  EXPECT_GT(expected.size(), 4u * 3307 * 2);  // the loop and the fade, not one pass
  ExpectSameBytes(played.bytes, expected);
}

// Pushing the file (no random access, no known length): type finding on
// what has arrived, the element gathering the whole file first.
TEST_F(PluginTest, PushedFilesPlayAsPulledOnes) {
  TempDir dir;
  for (const std::string& sample : SampleFiles()) {
    const std::vector<uint8_t> file = ReadFile(sample);
    if (IsHeaderlessOki(file)) continue;  // a pushed stream has no name to go by
    SCOPED_TRACE(sample);
    Pipeline pipeline("appsrc name=src ! decodebin ! appsink name=sink sync=false");
    GstElement* src = pipeline.Child("src");
    for (size_t at = 0; at < file.size(); at += 1000) {
      gst_app_src_push_buffer(GST_APP_SRC(src),
                              gst_buffer_new_memdup(file.data() + at, std::min<size_t>(1000, file.size() - at)));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    Played played;
    pipeline.Drain(&played);
    EXPECT_TRUE(played.eos);
    EXPECT_EQ(played.error, "");
    ExpectSameBytes(played.bytes, CliDecode(sample, {}, dir));
  }
}

// A flushing, accurate seek lands on the frame the core's seek gives, and
// plays on as the core does from there, also inside the fade and after a
// seek backwards. DVI's loop keeps its predictors from pass to pass, so a
// seek into its later passes sounds as the pass the decoder came from: there
// only the frame and the length are compared.
// What a play from the start gives from `frame` on. A seek lands in the same
// samples, a fade's gain included: the gain is a function of the position
// in the output alone, as it is for `quorvane decode`.
std::vector<uint8_t> PlayedFrom(const std::vector<uint8_t>& file, uint32_t frame) {
  const CoreRender whole = RenderWithCore(file, 2, 5000, -1, UINT64_MAX);
  const size_t at = std::min(whole.bytes.size(), static_cast<size_t>(frame) * whole.blockAlign);
  return std::vector<uint8_t>(whole.bytes.begin() + static_cast<long>(at), whole.bytes.end());
}

TEST_F(PluginTest, SeeksLandOnTheCoresFrame) {
  struct Seek {
    const char* sample;
    int32_t firstMs;  // a seek while paused
    int32_t thenMs;   // a second one while playing, -1 for none
    bool thenExact;   // the second seek's samples do not depend on what played before
  };
  const Seek seeks[] = {
      {"loop.dvi", 200, 1500, false},  // before the loop, then into the fade
      {"loop.wdt", 1500, 3000, true},  // into the fade and further in, off the 1024-frame grid
      {"tone.waf", 1500, 200, true},   // past the end, then back
      {"tone_stereo.nwa", 100, 20, true},
      {"tone.8", 300, -1, true},
  };
  for (const Seek& seek : seeks) {
    SCOPED_TRACE(seek.sample);
    const std::vector<uint8_t> file = ReadFile(SamplePath(seek.sample));
    Pipeline pipeline(DecodebinPipeline(SamplePath(seek.sample)));
    Played played;
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    ASSERT_TRUE(gst_element_seek_simple(pipeline.element(), GST_FORMAT_TIME, flags, seek.firstMs * GST_MSECOND));
    CoreRender first = RenderWithCore(file, 2, 5000, seek.firstMs, UINT64_MAX);
    if (seek.thenMs < 0) {
      pipeline.Drain(&played);
      EXPECT_TRUE(played.eos);
      ExpectSameBytes(played.bytes, PlayedFrom(file, first.startFrame));
      if (!first.bytes.empty()) {
        EXPECT_EQ(played.firstPts, FrameTime(first.startFrame, first.rate));
      }
      continue;
    }
    // Some of the first position, then the second seek.
    const std::vector<uint8_t> firstBytes = PlayedFrom(file, first.startFrame);
    const size_t some = std::min<size_t>(firstBytes.size(), 4096 * first.blockAlign);
    pipeline.Drain(&played, some);
    ASSERT_GE(played.bytes.size(), some);
    EXPECT_TRUE(std::equal(firstBytes.begin(), firstBytes.begin() + static_cast<long>(some), played.bytes.begin()));
    if (some != 0) {
      EXPECT_EQ(played.firstPts, FrameTime(first.startFrame, first.rate));
    }
    ASSERT_TRUE(gst_element_seek_simple(pipeline.element(), GST_FORMAT_TIME, flags, seek.thenMs * GST_MSECOND));
    Played after;
    pipeline.Drain(&after);
    EXPECT_TRUE(after.eos);
    const CoreRender then = RenderWithCore(file, 2, 5000, seek.thenMs, UINT64_MAX);
    if (seek.thenExact) {
      ExpectSameBytes(after.bytes, PlayedFrom(file, then.startFrame));
    } else {
      EXPECT_EQ(after.bytes.size(), then.bytes.size());
    }
    EXPECT_EQ(after.firstPts, FrameTime(then.startFrame, then.rate));
  }
}

TEST_F(PluginTest, SeekInAPushedFile) {
  const std::vector<uint8_t> file = ReadFile(SamplePath("loop.wdt"));
  Pipeline pipeline("appsrc name=src ! quorvanedec ! appsink name=sink sync=false");
  GstElement* src = pipeline.Child("src");
  gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(file.data(), file.size()));
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  gst_object_unref(src);
  Played played;
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
  ASSERT_TRUE(gst_element_seek_simple(pipeline.element(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      1500 * GST_MSECOND));
  pipeline.Drain(&played);
  const CoreRender core = RenderWithCore(file, 2, 5000, 1500, UINT64_MAX);
  EXPECT_EQ(played.firstPts, FrameTime(core.startFrame, core.rate));
  ExpectSameBytes(played.bytes, PlayedFrom(file, core.startFrame));
}

// A segment seek ends its segment with SEGMENT_DONE instead of EOS.
TEST_F(PluginTest, SegmentSeekEndsWithSegmentDone) {
  const std::vector<uint8_t> file = ReadFile(SamplePath("loop.wdt"));
  Pipeline pipeline(DecodebinPipeline(SamplePath("loop.wdt")));
  Played played;
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
  ASSERT_TRUE(gst_element_seek(pipeline.element(), 1.0, GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                                         GST_SEEK_FLAG_SEGMENT),
                               GST_SEEK_TYPE_SET, 500 * GST_MSECOND, GST_SEEK_TYPE_SET, GST_SECOND));
  pipeline.Drain(&played);
  EXPECT_TRUE(played.segmentDone);
  EXPECT_EQ(played.segmentDonePosition, static_cast<gint64>(GST_SECOND));
  const CoreRender core = RenderWithCore(file, 2, 5000, 500, UINT64_MAX);
  // The frames that start before 1 s.
  const uint32_t end = static_cast<uint32_t>(gst_util_uint64_scale_int_ceil(GST_SECOND, core.rate, GST_SECOND));
  const std::vector<uint8_t> from = PlayedFrom(file, core.startFrame);
  const std::vector<uint8_t> expected(from.begin(), from.begin() + (end - core.startFrame) * core.blockAlign);
  ExpectSameBytes(played.bytes, expected);
}

// loops=0 plays a looping sound without end and states no duration.
TEST_F(PluginTest, LoopsZeroPlaysOnPastThreeLoops) {
  for (const std::string& sample : LoopingSamples()) {
    SCOPED_TRACE(sample);
    const std::vector<uint8_t> file = ReadFile(sample);
    const CoreRender shape = RenderWithCore(file, 0, 0, -1, 0);
    const uint64_t frames = shape.totalFrames + 3ull * shape.loopFrames + 4096;
    Pipeline pipeline(ElementPipeline(sample, "loops=0"));
    Played played;
    pipeline.Drain(&played, frames * shape.blockAlign);
    EXPECT_FALSE(played.eos);
    ASSERT_GE(played.bytes.size(), frames * shape.blockAlign);
    const CoreRender core = RenderWithCore(file, 0, 0, -1, played.bytes.size() / shape.blockAlign);
    ExpectSameBytes(played.bytes, core.bytes);
    GstElement* dec = pipeline.Child("dec");
    gint64 duration = 0;
    EXPECT_TRUE(gst_element_query_duration(dec, GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, -1);
    gst_object_unref(dec);

    // Past 2^32 frames (the core's positions are 32-bit) the same place in
    // the loop plays (as the core's own seek into the loop plays it).
    const uint64_t far = (uint64_t{1} << 32) + 12345;
    const GstClockTime farTime = gst_util_uint64_scale_int_ceil(far, GST_SECOND, shape.rate);
    ASSERT_TRUE(gst_element_seek_simple(pipeline.element(), GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        farTime));
    Played there;
    pipeline.Drain(&there, 8192 * shape.blockAlign);
    const uint64_t reached = gst_util_uint64_scale_int_round(farTime, shape.rate, GST_SECOND);
    EXPECT_EQ(there.firstPts, FrameTime(reached, shape.rate));
    const uint64_t inLoop = shape.totalFrames + (reached - shape.totalFrames) % shape.loopFrames;
    const CoreRender same = RenderWithCore(file, 0, 0, -1, there.bytes.size() / shape.blockAlign,
                                           static_cast<int64_t>(inLoop));
    if (shape.codec == kCodecRawPcm) {
      ExpectSameBytes(there.bytes, same.bytes);  // DVI: see the seeks above
    }
  }
}

// A loop count whose fade would end past 2^32 frames comes down to the most that fit.
TEST_F(PluginTest, TooManyLoopsComeDownToWhatFits) {
  const std::vector<uint8_t> file = ReadFile(SamplePath("loop.wdt"));
  const CoreRender shape = RenderWithCore(file, 1, 5000, -1, 0);
  Pipeline pipeline(ElementPipeline(SamplePath("loop.wdt"), "loops=4000000000"));
  Played played;
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
  EXPECT_NE(played.warning.find("loops"), std::string::npos) << played.warning;
  GstElement* dec = pipeline.Child("dec");
  gint64 duration = 0;
  ASSERT_TRUE(gst_element_query_duration(dec, GST_FORMAT_TIME, &duration));
  gst_object_unref(dec);
  const uint64_t fadeFrames = 5ull * shape.rate;
  const uint64_t loops = (0xFFFFFFFFull - shape.totalFrames - fadeFrames) / shape.loopFrames + 1;
  EXPECT_EQ(duration, static_cast<gint64>(FrameTime(
                          shape.totalFrames + (loops - 1) * shape.loopFrames + fadeFrames, shape.rate)));
}

// Tags name the container and codec and carry the bit rate and loop points;
// the duration is where the fade ends, within LoopFade's millisecond.
TEST_F(PluginTest, TagsAndQueries) {
  const std::vector<uint8_t> file = ReadFile(SamplePath("loop.dvi"));
  MemoryStream stream(file);
  Decoder* dec = OpenDecoder(stream.stream());
  ASSERT_NE(dec, nullptr);
  LoopFade* fade = CreateLoopFade(dec);
  const uint32_t rate = GetSampleRate(dec);
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t loop = GetLoopFrames(dec);
  const int32_t bitRate = GetBitRate(dec);
  const uint32_t lengthMs = GetLoopFadeLengthMs(fade);
  const uint64_t endFrame = total + loop + static_cast<uint64_t>(5 * rate);
  DestroyLoopFade(fade);
  CloseDecoder(dec);

  Pipeline pipeline(DecodebinPipeline(SamplePath("loop.dvi")));
  Played played;
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
  gint64 duration = -1;
  ASSERT_TRUE(gst_element_query_duration(pipeline.element(), GST_FORMAT_TIME, &duration));
  EXPECT_EQ(duration, static_cast<gint64>(FrameTime(endFrame, rate)));
  EXPECT_NEAR(static_cast<double>(duration) / GST_MSECOND, lengthMs, 1.0);
  GstQuery* seeking = gst_query_new_seeking(GST_FORMAT_TIME);
  ASSERT_TRUE(gst_element_query(pipeline.element(), seeking));
  gboolean seekable = FALSE;
  gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
  EXPECT_TRUE(seekable);
  gst_query_unref(seeking);

  pipeline.Drain(&played);
  EXPECT_TRUE(played.eos);
  ASSERT_NE(played.tags, nullptr);
  EXPECT_TRUE(HasTagString(played.tags, GST_TAG_CONTAINER_FORMAT, "DVI ADPCM"));
  EXPECT_TRUE(HasTagString(played.tags, GST_TAG_AUDIO_CODEC, "DVI-ADPCM"));
  guint bitrate = 0;
  EXPECT_TRUE(gst_tag_list_get_uint(played.tags, GST_TAG_BITRATE, &bitrate));
  EXPECT_EQ(bitrate, static_cast<guint>(bitRate));
  EXPECT_TRUE(HasTagString(played.tags, GST_TAG_EXTENDED_COMMENT, "LOOPSTART=" + std::to_string(total - loop)));
  EXPECT_TRUE(HasTagString(played.tags, GST_TAG_EXTENDED_COMMENT, "LOOPEND=" + std::to_string(total)));
  // The element's own position: where it stopped.
  GstIterator* found = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline.element()), "quorvanedec");
  GValue element = G_VALUE_INIT;
  ASSERT_EQ(gst_iterator_next(found, &element), GST_ITERATOR_OK);
  gint64 position = -1;
  EXPECT_TRUE(gst_element_query_position(GST_ELEMENT(g_value_get_object(&element)), GST_FORMAT_TIME, &position));
  EXPECT_EQ(position, duration);
  g_value_unset(&element);
  gst_iterator_free(found);
  EXPECT_EQ(played.bytes.size(), endFrame * 4);
}

// The canonical KWF header the damaged files start from.
std::vector<uint8_t> KwfFile(uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits) {
  std::vector<uint8_t> b(64 + 4000, 0);
  PutBytes(b, 0, "KWF0");
  PutLE32(b, 12, 4000);
  PutLE16(b, 42, channels);
  PutLE32(b, 44, rate);
  PutLE16(b, 52, blockAlign);
  PutLE16(b, 54, bits);
  return b;
}

// A RIFF WAVE whose format tag is not PCM.
std::vector<uint8_t> RiffOfTag(uint32_t tag) {
  std::vector<uint8_t> b = kmp_test::WaveFile(1, 16, 22050, 100);
  PutLE16(b, 20, tag);
  return b;
}

// A damaged file posts an error that says what is wrong; the pipeline shuts
// down cleanly (and, as every test here, leaks nothing).
TEST_F(PluginTest, DamagedFilesPostAnErrorThatNamesTheFault) {
  std::vector<uint8_t> waf(4096, 0);
  PutBytes(waf, 0, "WAF");
  PutLE16(waf, 22, 300);  // more coefficient pairs than the format has
  struct Damaged {
    const char* what;
    std::vector<uint8_t> bytes;
    bool typeFound;  // else straight into the element, as a player with its caps would
    const char* says;
  };
  const Damaged files[] = {
      {"rate 0", KwfFile(2, 0, 4, 16), true, "sample rate of 0 Hz"},
      {"12-bit samples", KwfFile(1, 22050, 2, 12), true, "12-bit samples"},
      {"frame size", KwfFile(2, 22050, 6, 16), true, "frame size (6 bytes)"},
      {"no channels", KwfFile(0, 22050, 2, 16), true, "0 channels"},
      {"WAF coefficients", waf, false, "a KID WAF with 300 coefficient pairs"},
      {"ten bytes", std::vector<uint8_t>(10, 'x'), false, "too short"},
      {"RIFF of another codec", RiffOfTag(2), false, "a RIFF WAVE of format 0x0002"},
      // Plainly NWA, at a level that is not decoded: found, and refused with its reason.
      {"NWA level 7", kmp_test::NwaTrack(7), true, "a VisualArts NWA at compression level 7"},
  };
  TempDir dir;
  for (const Damaged& damaged : files) {
    SCOPED_TRACE(damaged.what);
    const std::string path = dir.File("damaged.bin");
    WriteFile(path, damaged.bytes);
    Pipeline pipeline(damaged.typeFound ? DecodebinPipeline(path) : ElementPipeline(path, ""));
    Played played;
    pipeline.Drain(&played);
    EXPECT_NE(played.error.find(damaged.says), std::string::npos) << played.error;
  }
}

// A file cut short plays what it holds, warns at once, and states the
// length it plays, as `quorvane decode` writes it: a looping file without
// its loop, a KWF without the frames that are not there, a WPD (decoded whole
// at open) with the missing part as silence.
TEST_F(PluginTest, ACutFilePlaysWhatItHoldsAndWarns) {
  struct Cut {
    const char* sample;
    const char* says;
  } cuts[] = {
      {"loop.wdt", "ends before"},
      {"tone.kwf", "frames decode"},
      {"tone.wpd", "the rest plays as silence"},
  };
  TempDir dir;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.sample);
    std::vector<uint8_t> file = ReadFile(SamplePath(cut.sample));
    file.resize(file.size() * 3 / 5);
    const std::string path = dir.File(std::string("cut_") + cut.sample);
    WriteFile(path, file);
    const std::vector<uint8_t> expected = CliDecode(path, {}, dir);
    const uint32_t blockAlign = RenderWithCore(file, 2, 5000, -1, 0).blockAlign;
    const uint32_t rate = RenderWithCore(file, 2, 5000, -1, 0).rate;
    Pipeline pipeline(DecodebinPipeline(path));
    Played played;
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
    gint64 duration = -1;
    EXPECT_TRUE(gst_element_query_duration(pipeline.element(), GST_FORMAT_TIME, &duration));
    EXPECT_EQ(duration, static_cast<gint64>(FrameTime(expected.size() / blockAlign, rate)));
    pipeline.Drain(&played);
    EXPECT_TRUE(played.eos);
    EXPECT_NE(played.warning.find(cut.says), std::string::npos) << played.warning;
    ExpectSameBytes(played.bytes, expected);
  }
}

// A file whose data hold more than its header says plays to the header's
// length and warns, as `quorvane decode` does.
TEST_F(PluginTest, AFileLongerThanItsHeaderPlaysItsStatedLengthAndWarns) {
  TempDir dir;
  const std::vector<uint8_t> file = xpcm_test::LongDeflatedXpcm();
  ASSERT_FALSE(file.empty());
  const std::string path = dir.File("long.xpcm");
  WriteFile(path, file);
  const std::vector<uint8_t> expected = CliDecode(path, {}, dir);
  ASSERT_EQ(expected.size(), 4064u * 2);
  Pipeline pipeline(DecodebinPipeline(path));
  Played played;
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED, &played)) << played.error;
  pipeline.Drain(&played);
  EXPECT_TRUE(played.eos);
  EXPECT_NE(played.warning.find("holds more than its header says"), std::string::npos) << played.warning;
  ExpectSameBytes(played.bytes, expected);
}

// Type finding, by content alone, for the samples as a pulled file (with
// its length) and as pushed bytes (without).
struct Window {
  const std::vector<uint8_t>* file;
  size_t visible;  // bytes a pull can reach
};
const Window* gWindow = nullptr;

GstFlowReturn PullWindow(GstObject*, GstObject*, guint64 offset, guint length, GstBuffer** buffer) {
  if (offset >= gWindow->visible) return GST_FLOW_EOS;
  const size_t n = std::min<size_t>(length, gWindow->visible - offset);
  *buffer = gst_buffer_new_memdup(gWindow->file->data() + offset, n);
  return GST_FLOW_OK;
}

// The caps as text, "" for none; the caps are released.
std::string TakeCapsText(GstCaps* caps) {
  if (caps == nullptr) return "";
  gchar* text = gst_caps_to_string(caps);
  const std::string result = text;
  g_free(text);
  gst_caps_unref(caps);
  return result;
}

// The caps type finding gives for the file, pulled through a window of its first `visible` bytes.
std::string PulledType(const std::vector<uint8_t>& file, size_t visible) {
  const Window window = {&file, visible};
  gWindow = &window;
  GstElement* owner = gst_bin_new(nullptr);
  GstCaps* caps = gst_type_find_helper_get_range(GST_OBJECT(owner), nullptr, PullWindow, file.size(), nullptr, nullptr);
  gst_object_unref(owner);
  gWindow = nullptr;
  return TakeCapsText(caps);
}

std::string PushedType(const std::vector<uint8_t>& file) {
  return TakeCapsText(gst_type_find_helper_for_data(nullptr, file.data(), file.size(), nullptr));
}

std::string OurCaps(const char* container) {
  return std::string("audio/x-quorvane, container=(string)") + container;
}

TEST_F(PluginTest, TypeFindingNamesEachContainerFamily) {
  const struct {
    const char* sample;
    std::string caps;  // empty: nothing claims it by content
  } expected[] = {
      {"loop.dvi", OurCaps("dvi")},          {"loop.px", OurCaps("px")},
      {"loop.wdt", OurCaps("wdt")},          {"tone.8", OurCaps("xa")},
      {"tone.pcm", ""},
      {"tone.ima", OurCaps("ima")},          {"tone.kwf", OurCaps("kwf")},
      {"tone.px", OurCaps("px")},            {"tone.waf", OurCaps("waf")},
      {"tone.wav", "audio/x-wav"},           {"tone.wpd", OurCaps("wpd")},
      {"tone.xpcm", OurCaps("xpcm")},        {"tone_ad_stereo.xpcm", OurCaps("xpcm")},
      {"tone_stereo.bw", OurCaps("bw")},     {"tone_stereo.nwa", OurCaps("nwa")},
      {"tone_vc.xpcm", OurCaps("xpcm")},     {"voice.mpf", OurCaps("mpf")},
  };
  size_t checked = 0;
  for (const std::string& sample : SampleFiles()) {
    SCOPED_TRACE(sample);
    const auto* row = std::find_if(std::begin(expected), std::end(expected),
                                   [&](const auto& e) { return BaseName(sample) == e.sample; });
    ASSERT_NE(row, std::end(expected)) << "a new sample: add what type finding should say";
    const std::vector<uint8_t> file = ReadFile(sample);
    EXPECT_EQ(PulledType(file, file.size()), row->caps);
    EXPECT_EQ(PushedType(file), row->caps);
    ++checked;
  }
  EXPECT_GE(checked, 17u);
  // Headerless OKI goes by its name alone, at the lowest rank.
  EXPECT_EQ(TakeCapsText(gst_type_find_helper_for_extension(nullptr, "pcm")), OurCaps("oki"));
}

// NWA's probe reads its whole block table: a pull that cannot reach the
// table's end gives no answer rather than a guess.
TEST_F(PluginTest, TypeFindingSaysNoWhenThePeekEndsInsideTheHeader) {
  constexpr uint32_t kBlocks = 400;
  constexpr uint32_t kTable = 44 + 4 * kBlocks;
  std::vector<uint8_t> nwa(kTable + kBlocks * 8, 0);
  PutLE16(nwa, 0, 1);
  PutLE16(nwa, 2, 16);
  PutLE32(nwa, 4, 22050);
  PutLE32(nwa, 8, 0);
  PutLE32(nwa, 16, kBlocks);
  PutLE32(nwa, 20, kBlocks * 16 * 2);
  PutLE32(nwa, 24, static_cast<uint32_t>(nwa.size()));
  PutLE32(nwa, 28, kBlocks * 16);
  PutLE32(nwa, 32, 16);
  PutLE32(nwa, 36, 16);
  for (uint32_t i = 0; i < kBlocks; ++i) PutLE32(nwa, 44 + 4 * i, kTable + 8 * i);
  EXPECT_EQ(PulledType(nwa, nwa.size()), OurCaps("nwa"));
  EXPECT_EQ(PulledType(nwa, kTable - 4), "");
  EXPECT_EQ(PushedType(std::vector<uint8_t>(nwa.begin(), nwa.begin() + 1000)), "");
}

// Other files stay with their own type finders or none.
TEST_F(PluginTest, TypeFindingLeavesOtherFilesAlone) {
  std::mt19937 random(25);
  std::vector<uint8_t> noise(65536);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> text(20000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("lorem ipsum dolor sit amet\n"[i % 27]);
  const std::vector<uint8_t> wave = kmp_test::WaveFile(2, 16, 44100, 4000);
  for (const std::vector<uint8_t>* file : std::initializer_list<const std::vector<uint8_t>*>{&noise, &text, &wave}) {
    EXPECT_EQ(PulledType(*file, file->size()).rfind("audio/x-quorvane", 0), std::string::npos);
    EXPECT_EQ(PushedType(*file).rfind("audio/x-quorvane", 0), std::string::npos);
  }
  EXPECT_EQ(PulledType(std::vector<uint8_t>(4096, 0), 4096), "");  // headerless OKI by content
}

}  // namespace
