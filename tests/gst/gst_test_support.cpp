/*
 * Runs GStreamer pipelines inside the test process and produces reference decodes to compare them
 * with. A global environment sets GLib's log writer and the environment variables before gst_init;
 * warnings and criticals then collect in gLogged, and GstTest and the final gst_deinit each fail
 * on entries added since their own start. Pipeline builds a launch description, changes its state
 * and drains its appsink, folding bus messages into a Played on the way. CliDecode gets its bytes
 * from the command-line tool in a child process, RenderWithCore from the decoder and LoopFade
 * called directly.
 */
#include "tests/gst/gst_test_support.h"

#include <glib/gstdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "tests/support/memory_stream.h"

namespace gst_test {
namespace {

constexpr uint32_t kRenderFrames = 1024;
constexpr GstClockTime kStepTimeout = 100 * GST_MSECOND;
// Bounds two waits in SetState: the one for the state change, and the one for the error message
// after a failed change.
constexpr GstClockTime kStateTimeout = 20 * GST_SECOND;
constexpr int kMaxIdleSteps = 200;  // 20 s without a sample or a message

// Every warning and critical GLib logs, from any thread (the leaks tracer's
// report at gst_deinit among them).
std::mutex gLogLock;
// Entries are only appended, so an index taken from LoggedCount() stays a valid starting point for
// FailOnLoggedSince.
std::vector<std::string> gLogged;

GLogWriterOutput RecordingWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) {
    for (gsize i = 0; i < count; ++i) {
      // A negative length marks a NUL-terminated string in GLib's structured logging; the cast
      // below relies on that.
      if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
        std::lock_guard<std::mutex> hold(gLogLock);
        gLogged.push_back(static_cast<const char*>(fields[i].value));
      }
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

size_t LoggedCount() {
  std::lock_guard<std::mutex> hold(gLogLock);
  return gLogged.size();
}

void FailOnLoggedSince(size_t start, const char* when) {
  std::lock_guard<std::mutex> hold(gLogLock);
  for (size_t i = start; i < gLogged.size(); ++i) ADD_FAILURE() << when << ": " << gLogged[i];
}

// The process's GStreamer: our plug-in from the build tree, a registry of
// its own, and the leaks tracer, which reports at gst_deinit.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Installed before gst_init, so that what GStreamer logs while it starts is recorded too. GLib
    // allows this call only once in a process.
    g_log_set_writer_func(RecordingWriter, nullptr, nullptr);
    g_setenv("GST_PLUGIN_PATH", QV_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", QV_GST_REGISTRY, TRUE);
    // FALSE keeps a GST_TRACERS value the caller has already set; the plug-in path and registry
    // above are replaced regardless. All of them must be set before gst_init, which reads them.
    g_setenv("GST_TRACERS", "leaks", FALSE);
#ifdef QV_GST_SYSTEM_PLUGINS
    // A sanitized plug-in loads only into a sanitized process, not the scanner.
    g_setenv("GST_REGISTRY_FORK", "no", TRUE);
    g_setenv("GST_PLUGIN_SYSTEM_PATH", QV_GST_SYSTEM_PLUGINS, TRUE);
#endif
    gst_init(nullptr, nullptr);
    ASSERT_NE(gst_registry_find_plugin(gst_registry_get(), "quorvane"), nullptr) << "the plug-in did not load";
  }

  // The leaks tracer checks every object at gst_deinit and warns when one is left.
  void TearDown() override {
    // Counted here so that messages the tests have already reported do not fail the run a second
    // time.
    const size_t before = LoggedCount();
    gst_deinit();
    FailOnLoggedSince(before, "at gst_deinit");
  }
};

// The initializer registers the environment before main runs, so no test program needs a main of
// its own for it. GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string SourceDir() {
  const char* dir = getenv("QV_SOURCE_DIR");
  // The environment variable QV_SOURCE_DIR wins over the macro of the same name, which is the path
  // fixed at build time.
  return dir != nullptr ? dir : QV_SOURCE_DIR;
}

}  // namespace

void GstTest::SetUp() { logStart_ = LoggedCount(); }

void GstTest::TearDown() { FailOnLoggedSince(logStart_, "logged"); }

std::string SamplesDir() { return SourceDir() + "/samples"; }

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SamplesDir())) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  // directory_iterator gives entries in no specified order; sorting keeps the order of the cases
  // the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir() + "qv_gst_XXXXXX";
  // mkdtemp overwrites the six X's in place, so after success pattern itself holds the name of the
  // new directory.
  path_ = mkdtemp(pattern.data()) != nullptr ? pattern : ::testing::TempDir();
}

TempDir::~TempDir() {
  // The overload with an error_code reports a failed removal instead of throwing, which a
  // destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool IsHeaderlessOki(const std::vector<uint8_t>& file) {
  MemoryStream stream(file);
  Decoder* dec = OpenDecoder(stream.stream());
  // A file the core does not open counts as not OKI. The codec is read before CloseDecoder, and
  // the decoder is closed while the stream under it still exists.
  const bool oki = dec != nullptr && GetCodecId(dec) == kCodecOkiAdpcm;
  CloseDecoder(dec);
  return oki;
}

std::vector<uint8_t> CliDecode(const std::string& input, const std::vector<std::string>& options,
                               const TempDir& dir) {
  // Numbers the outputs cli1.raw, cli2.raw and so on, so that several decodes into one TempDir do
  // not overwrite each other.
  static int count = 0;
  const std::string output = dir.File("cli" + std::to_string(++count) + ".raw");
  std::vector<std::string> args = {QV_QUORVANE_CLI, "decode", "-q", "--raw", "-o", output};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input);
  // These pointers lead into the strings of args, so args must not change from here until the
  // child has run. g_spawn_sync needs the closing null.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  // With G_SPAWN_DEFAULT the tool is not searched for in PATH, and its output streams are
  // inherited from the test. If the spawn fails, status stays 0, which decodes as a clean exit, so
  // only the check on ran reports it.
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                    nullptr, &status, &error);
  EXPECT_TRUE(ran) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "quorvane decode failed on " << input;
  return ReadFile(output);
}

CoreRender RenderWithCore(const std::vector<uint8_t>& file, uint32_t loops, uint32_t fadeMs, int32_t seekMs,
                          uint64_t maxFrames, int64_t seekFrame) {
  CoreRender result;
  MemoryStream stream(file);
  Decoder* dec = OpenDecoder(stream.stream());
  if (dec == nullptr) {
    ADD_FAILURE() << "the core does not open the file";
    return result;
  }
  LoopFade* fade = CreateLoopFade(dec);
  ConfigureLoopFade(fade, loops, fadeMs);
  // A negative seekMs or seekFrame means no seek. The seeks come before the getters below, so
  // startFrame is the position reached and not the one asked for.
  if (seekMs >= 0) SeekToMs(dec, seekMs);
  if (seekFrame >= 0) SeekToFrame(dec, static_cast<uint32_t>(seekFrame));
  result.rate = GetSampleRate(dec);
  result.blockAlign = GetBlockAlign(dec);
  result.startFrame = GetCurrentFrame(dec);
  result.totalFrames = GetTotalFrames(dec);
  result.loopFrames = GetLoopFrames(dec);
  result.codec = GetCodecId(dec);
  std::vector<uint8_t> chunk(kRenderFrames * result.blockAlign);
  for (uint64_t done = 0; done < maxFrames;) {
    // The last call asks only for what is left: with maxFrames 2500 the calls ask for 1024, 1024
    // and 452 frames. The minimum is taken in 64 bits before it is narrowed.
    const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(kRenderFrames, maxFrames - done));
    const uint32_t got = RenderWithFade(fade, chunk.data(), ask);
    result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.begin() + got * result.blockAlign);
    done += got;
    // Fewer frames than asked for means the sound has ended; a sound that keeps looping stops at
    // maxFrames instead.
    if (got < ask) break;
  }
  // The fade was created over the decoder, so it goes first.
  DestroyLoopFade(fade);
  CloseDecoder(dec);
  return result;
}

Played::~Played() {
  // Absorb hands the merged list over to Played, which holds its only reference here.
  if (tags != nullptr) gst_tag_list_unref(tags);
}

Pipeline::Pipeline(const std::string& description) {
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  // gst_parse_launch can set an error and still return a partly built pipeline, so the error and
  // the null pointer are checked separately.
  if (error != nullptr) {
    ADD_FAILURE() << description << ": " << error->message;
    g_error_free(error);
  }
  if (pipeline_ == nullptr) return;
  // The lookup returns a new reference, kept until the destructor. Without an element named
  // "sink", sink_ stays null and Drain returns at once.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  if (sink != nullptr) sink_ = GST_APP_SINK(sink);
}

Pipeline::~Pipeline() {
  if (pipeline_ == nullptr) return;
  // An element must be in the NULL state before its last reference goes, or GStreamer logs a
  // critical. Both references have to be dropped, or the leaks tracer reports the objects at
  // gst_deinit.
  EXPECT_EQ(gst_element_set_state(pipeline_, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  if (sink_ != nullptr) gst_object_unref(sink_);
  gst_object_unref(pipeline_);
}

GstElement* Pipeline::Child(const char* name) const { return gst_bin_get_by_name(GST_BIN(pipeline_), name); }

bool Pipeline::SetState(GstState state, Played* played) {
  if (pipeline_ == nullptr) return false;
  GstStateChangeReturn result = gst_element_set_state(pipeline_, state);
  // A change to PAUSED or PLAYING may go on in the streaming threads after gst_element_set_state
  // returns ASYNC; this waits for its outcome.
  if (result != GST_STATE_CHANGE_FAILURE) result = gst_element_get_state(pipeline_, nullptr, nullptr, kStateTimeout);
  if (result == GST_STATE_CHANGE_FAILURE) {
    // The state change fails as the error reaches the pipeline, a moment
    // before the error reaches the bus.
    GstBus* bus = gst_element_get_bus(pipeline_);
    if (GstMessage* error = gst_bus_timed_pop_filtered(bus, kStateTimeout, GST_MESSAGE_ERROR)) {
      Absorb(error, played);
    }
    gst_object_unref(bus);
  }
  // Messages can be waiting after a successful change too. An error among them, or one already in
  // played from an earlier call, makes the result false.
  PollBus(played);
  return result != GST_STATE_CHANGE_FAILURE && played->error.empty();
}

void Pipeline::PollBus(Played* played) {
  GstBus* bus = gst_element_get_bus(pipeline_);
  while (GstMessage* message = gst_bus_pop(bus)) Absorb(message, played);
  gst_object_unref(bus);
}

// Takes over the message: each case leaves by break, to reach the unref at the end. Warnings and
// errors keep only the first text, since later ones are often just consequences of it.
void Pipeline::Absorb(GstMessage* message, Played* played) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
        if (played->error.empty()) played->error = error->message;
      } else {
        gst_message_parse_warning(message, &error, &debug);
        if (played->warning.empty()) played->warning = error->message;
      }
      g_error_free(error);
      g_free(debug);
      break;
    }
    case GST_MESSAGE_TAG: {
      GstTagList* tags = nullptr;
      gst_message_parse_tag(message, &tags);
      if (played->tags == nullptr) {
        // gst_message_parse_tag gives the caller a list of its own. The first becomes
        // played->tags; later ones are appended behind the values already there and then released.
        played->tags = gst_tag_list_make_writable(tags);
      } else {
        gst_tag_list_insert(played->tags, tags, GST_TAG_MERGE_APPEND);
        gst_tag_list_unref(tags);
      }
      break;
    }
    case GST_MESSAGE_SEGMENT_DONE: {
      GstFormat format;
      played->segmentDone = true;
      gst_message_parse_segment_done(message, &format, &played->segmentDonePosition);
      break;
    }
    default:
      break;
  }
  gst_message_unref(message);
}

void Pipeline::Drain(Played* played, size_t maxBytes) {
  if (sink_ == nullptr || !SetState(GST_STATE_PLAYING, played)) return;
  int idle = 0;
  // The size is tested before each pull, so the result can exceed maxBytes by up to one buffer.
  // With maxBytes 4096 and buffers of 4096 bytes, two are taken, and the caller gets 8192 bytes.
  while (played->bytes.size() <= maxBytes && idle < kMaxIdleSteps) {
    // Null means either that the step timed out or that the stream has ended; the checks below
    // tell the two apart.
    GstSample* sample = gst_app_sink_try_pull_sample(sink_, kStepTimeout);
    PollBus(played);
    if (!played->error.empty()) {
      if (sample != nullptr) gst_sample_unref(sample);
      break;
    }
    if (sample == nullptr) {
      // The segment's end is posted as its last samples still wait in the sink.
      if (played->segmentDone) break;
      if (gst_app_sink_is_eos(sink_)) {
        played->eos = true;
        break;
      }
      // Counts empty steps in a row. Only a pulled sample resets it; messages taken from the bus
      // do not.
      ++idle;
      continue;
    }
    idle = 0;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (played->caps.empty()) {
      gchar* caps = gst_caps_to_string(gst_sample_get_caps(sample));
      played->caps = caps;
      g_free(caps);
    }
    // Takes the first valid timestamp: a buffer without one leaves the field unset for the next
    // buffer to fill.
    if (!GST_CLOCK_TIME_IS_VALID(played->firstPts)) played->firstPts = GST_BUFFER_PTS(buffer);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      played->bytes.insert(played->bytes.end(), map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  EXPECT_LT(idle, kMaxIdleSteps) << "the pipeline stalled";
}

std::string DecodebinPipeline(const std::string& path) {
  // With sync=false samples are not held back to the clock, and max-buffers=16 makes the decoder
  // wait while the test has 16 buffers still to pull. Pipeline looks the sink up by this name.
  return "filesrc location=\"" + path + "\" ! decodebin ! appsink name=sink sync=false max-buffers=16";
}

std::string ElementPipeline(const std::string& path, const std::string& properties) {
  return "filesrc location=\"" + path + "\" ! quorvanedec name=dec " + properties + " ! appsink name=sink sync=false max-buffers=16";
}

bool HasTagString(const GstTagList* tags, const char* tag, const std::string& value) {
  if (tags == nullptr) return false;
  for (guint i = 0; i < gst_tag_list_get_tag_size(tags, tag); ++i) {
    const gchar* text = nullptr;
    // The string is borrowed from the tag list, so it is compared in place and not freed.
    if (gst_tag_list_peek_string_index(tags, tag, i, &text) && value == text) return true;
  }
  return false;
}

}  // namespace gst_test
