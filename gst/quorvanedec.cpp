// The decoder element. It reads its file at random (pulling from upstream,
// as wavparse does, or from the whole file gathered first when upstream can
// only push), decodes in a streaming task on its sink pad and renders
// through LoopFade in the 1024-frame calls the player components make, so its
// samples are those of `quorvane decode` with the same loops and fade.
#include "gst/quorvanedec.h"

#include <gst/audio/audio.h>
#include <gst/base/gstadapter.h>

#include <cstring>

#include "core/decoder.h"
#include "core/game_loop.h"
#include "gst/input_stream.h"
#include "gst/typefind.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"

GST_DEBUG_CATEGORY_STATIC(quorvane_dec_debug);
#define GST_CAT_DEFAULT quorvane_dec_debug

namespace {

// The fade's gain changes only from one render call to the next: the call
// size of the player components (and of `quorvane decode`) gives their samples.
constexpr uint32_t kRenderFrames = 1024;
constexpr uint32_t kCallsPerBuffer = 4;
// Without random access the whole file is gathered in memory first; beyond
// this size it is refused instead.
constexpr uint64_t kMaxGatheredBytes = uint64_t{1} << 30;
constexpr uint32_t kMaxOutputChannels = 64;
constexpr guint64 kForever = G_MAXUINT64;

constexpr guint kDefaultLoops = 2;
constexpr gdouble kDefaultFadeSeconds = 5.0;
constexpr gdouble kMaxFadeSeconds = 3600.0;

enum { kPropLoops = 1, kPropFade, kPropIgnoreLoop };

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(QV_MEDIA_TYPE));
// Added once the file is open, so that decodebin links it before anything flows.
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE }, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 64 ]"));

}  // namespace

struct _QuorvaneDec {
  GstElement parent;
  GstPad* sinkPad;
  GstPad* srcPad;  // while a file is open

  // Under the object lock: the properties (read when a file opens), whether
  // the task may run, and what queries read.
  guint loops;
  gdouble fadeSeconds;
  gboolean ignoreLoop;
  gboolean canStream;  // the input is ready: pull mode is active or the file is gathered
  GstSegment segment;
  uint32_t rate;  // 0 until a file is open
  guint64 frame;  // the next frame to push, loop passes counted
  guint64 endFrame;

  // Set at activation.
  gboolean pullMode;
  gint64 upstreamBytes;
  // Push mode: the file so far, and once upstream has ended, all of it.
  GstAdapter* gathered;
  GstBuffer* wholeFile;
  gboolean gatherDone;

  // The sound. Only the streaming task (on the sink pad) touches these, or a
  // seek while the task is paused; both hold the sink pad's stream lock.
  InputStream* input;
  Decoder* decoder;
  LoopFade* loopFade;
  uint32_t blockAlign;
  gboolean failed;     // the file cannot be played: the task stays paused
  gboolean dataEnded;  // a render came back short
  // Frames the decoder stands before `frame` after a seek into a fade: the
  // next render starts on the call grid and drops them (see SeekSound).
  uint32_t leadFrames;
  gboolean needSegment;
  gboolean discont;
  guint32 seqnum;  // of the seek that made the segment, 0 before any
  GstTagList* pendingTags;
};

G_DEFINE_TYPE(QuorvaneDec, quorvane_dec, GST_TYPE_ELEMENT)

namespace {

gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);

GstClockTime FrameTime(uint32_t rate, guint64 frame) {
  return gst_util_uint64_scale_int(frame, GST_SECOND, static_cast<gint>(rate));
}

// The frame nearest a time, as the core rounds a position in milliseconds.
guint64 NearestFrame(uint32_t rate, GstClockTime time) {
  return gst_util_uint64_scale_int_round(time, static_cast<gint>(rate), GST_SECOND);
}

// What makes a sound the decoder opened unplayable here, or null.
gchar* LayoutProblem(const Decoder* dec) {
  constexpr LayoutLimits kLimits = {1, static_cast<uint32_t>(G_MAXINT), kMaxOutputChannels, false};
  const SampleLayout layout = LayoutOf(dec);
  const LayoutFault fault = CheckLayout(layout, kLimits);
  if (fault == LayoutFault::kNone) return nullptr;
  char text[160];
  DescribeLayoutFault(fault, layout, text, sizeof text);
  text[0] = g_ascii_toupper(text[0]);
  return g_strdup_printf("%s.", text);
}

// Why the decoder refused a file of `size` bytes: the reason of the
// container that recognised it, where one did.
gchar* RefusalText(const OpenRefusal& refusal, uint32_t size) {
  if (refusal.container != nullptr) return g_strdup_printf("The file is %s.", refusal.reason);
  if (size < 64) return g_strdup_printf("The file is too short to be a sound file (%u bytes).", size);
  return g_strdup("The file's header is damaged, or describes a kind of game sound file that cannot be played.");
}

GstAudioFormat SampleFormat(uint32_t bits) {
  switch (bits) {
    case 8: return GST_AUDIO_FORMAT_U8;  // the decoder gives 8-bit samples unsigned
    case 16: return GST_AUDIO_FORMAT_S16LE;
    case 24: return GST_AUDIO_FORMAT_S24LE;
    default: return GST_AUDIO_FORMAT_S32LE;
  }
}

// The output plan for the element's properties. Positions are 32-bit frame
// counts in the controller as in the decoder, so a loop count whose fade
// would end past 2^32 frames comes down to the most that fit (`shortened`).
OutputPlan PlanPlayback(const Decoder* dec, guint loops, gdouble fadeSeconds, gboolean ignoreLoop,
                        uint32_t decodableFrames, bool* shortened) {
  OutputSettings settings;
  settings.loops = loops;
  settings.fadeSeconds = fadeSeconds;
  settings.ignoreLoop = ignoreLoop;
  OutputPlan plan = PlanOutput(dec, settings, decodableFrames);
  *shortened = CheckPlan(plan, GetBlockAlign(dec), false) != PlanFault::kNone;
  if (!*shortened) return plan;
  const uint64_t once = static_cast<uint64_t>(GetTotalFrames(dec)) + plan.fadeFrames;
  if (once > 0xFFFFFFFFu || plan.fadeFrames > 0x7FFFFFFFu) {
    settings.loops = 1;
    settings.fadeSeconds = 0;
  } else {
    settings.loops = static_cast<double>((0xFFFFFFFFu - once) / GetLoopFrames(dec) + 1);
  }
  return PlanOutput(dec, settings, decodableFrames);
}

GstTagList* SoundTags(const Decoder* dec) {
  GstTagList* tags = gst_tag_list_new_empty();
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, GetContainer(dec)->name, nullptr);
  if (const char* codec = GetCodecName(GetCodecId(dec))) {
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, codec, nullptr);
  }
  if (GetBitRate(dec) > 0) {
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, static_cast<guint>(GetBitRate(dec)), nullptr);
  }
  // No GStreamer tag holds loop points; these comments are the names game
  // music tools read, in frames.
  if (const uint32_t loopFrames = GetLoopFrames(dec)) {
    const uint32_t total = GetTotalFrames(dec);
    gchar* start = g_strdup_printf("LOOPSTART=%u", total - loopFrames);
    gchar* end = g_strdup_printf("LOOPEND=%u", total);
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_EXTENDED_COMMENT, start, GST_TAG_EXTENDED_COMMENT, end,
                     nullptr);
    g_free(start);
    g_free(end);
  }
  return tags;
}

void CloseSound(QuorvaneDec* self) {
  DestroyLoopFade(self->loopFade);
  self->loopFade = nullptr;
  CloseDecoder(self->decoder);
  self->decoder = nullptr;
  if (self->input != nullptr) {
    SoundStream* stream = AsSoundStream(self->input);
    stream->ops->Release(stream);
    self->input = nullptr;
  }
  if (self->pendingTags != nullptr) gst_tag_list_unref(self->pendingTags);
  self->pendingTags = nullptr;
}

// Back to the state of a new element, for the next file.
void ResetSound(QuorvaneDec* self) {
  CloseSound(self);
  GST_OBJECT_LOCK(self);
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->rate = 0;
  self->frame = 0;
  self->endFrame = 0;
  GST_OBJECT_UNLOCK(self);
  self->blockAlign = 0;
  self->failed = FALSE;
  self->dataEnded = FALSE;
  self->leadFrames = 0;
  self->needSegment = TRUE;
  self->discont = TRUE;
  self->seqnum = 0;
}

// Moves the sound to `target` (loop passes counted), no further than its end.
void SeekSound(QuorvaneDec* self, guint64 target) {
  GST_OBJECT_LOCK(self);
  if (self->endFrame != kForever && target > self->endFrame) target = self->endFrame;
  GST_OBJECT_UNLOCK(self);
  // The fade's gain is one per render call, and the calls run on a grid of
  // kRenderFrames from the start: inside a fade the decoder goes back to the
  // call that holds the target, and the next render drops what lies before
  // it, so that the gain is that of the same frame played through.
  const uint32_t lead = self->loopFade->fading ? static_cast<uint32_t>(target % kRenderFrames) : 0;
  self->leadFrames = lead;
  // Only a loop without end reaches past 32 bits; the same place inside the
  // loop sounds the same.
  uint64_t position = target - lead;
  if (position > 0xFFFFFFFFu) {
    const uint64_t total = GetTotalFrames(self->decoder);
    position = total + (position - total) % GetLoopFrames(self->decoder);
  }
  SeekToFrame(self->decoder, static_cast<uint32_t>(position));
  GST_OBJECT_LOCK(self);
  self->frame = target;
  GST_OBJECT_UNLOCK(self);
  self->dataEnded = FALSE;
  self->discont = TRUE;
}

// The source pad, as wavparse adds its own: active, with its stream start
// and caps, before decodebin sees it.
void AddSourcePad(QuorvaneDec* self, GstCaps* caps) {
  self->srcPad = gst_pad_new_from_static_template(&srcTemplate, "src");
  gst_pad_set_event_function(self->srcPad, SrcEvent);
  gst_pad_set_query_function(self->srcPad, SrcQuery);
  gst_pad_use_fixed_caps(self->srcPad);
  gst_pad_set_active(self->srcPad, TRUE);
  gchar* id = gst_pad_create_stream_id(self->srcPad, GST_ELEMENT_CAST(self), nullptr);
  GstEvent* start = gst_event_new_stream_start(id);
  g_free(id);
  guint group = 0;
  GstEvent* upstream = gst_pad_get_sticky_event(self->sinkPad, GST_EVENT_STREAM_START, 0);
  if (upstream == nullptr || !gst_event_parse_group_id(upstream, &group)) group = gst_util_group_id_next();
  if (upstream != nullptr) gst_event_unref(upstream);
  gst_event_set_group_id(start, group);
  gst_pad_push_event(self->srcPad, start);
  gst_pad_set_caps(self->srcPad, caps);
  gst_element_add_pad(GST_ELEMENT_CAST(self), self->srcPad);
  gst_element_no_more_pads(GST_ELEMENT_CAST(self));
}

void RemoveSourcePad(QuorvaneDec* self) {
  if (self->srcPad == nullptr) return;
  gst_pad_set_active(self->srcPad, FALSE);
  gst_element_remove_pad(GST_ELEMENT_CAST(self), self->srcPad);
  self->srcPad = nullptr;
}

// A read that failed for another reason than the end of the file: an error,
// unless the element is shutting down.
void ReportReadFailure(QuorvaneDec* self, GstFlowReturn result) {
  if (result == GST_FLOW_FLUSHING) return;
  GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read the file."), ("pull failed: %s", gst_flow_get_name(result)));
}

// The frames that decode, counted only when the last stated one does not;
// a warning says what is missing, as `quorvane decode` does, so that a file
// cut short states the length it plays. A codec that decodes the whole sound
// at open plays what its data lack as silence, which is said too, as are
// data past the stated length.
uint32_t CheckDataLength(QuorvaneDec* self, Decoder* dec) {
  const uint32_t total = GetTotalFrames(dec);
  const uint32_t decodable = DataReachTheEnd(dec) ? total : CountDecodableFrames(dec);
  const uint32_t held = MIN(decodable, GetDataFrames(dec));
  if (held < total) {
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("The file ends before its header says it does: %u of %u frames %s.", held, total,
                         decodable > held ? "are in the file; the rest plays as silence" : "decode"),
                        (nullptr));
  }
  // The counting decoded the stated end, where a codec meets data past it.
  if (HasDataPastLength(dec)) {
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("The file holds more than its header says; it plays to the header's %u frames.", total),
                        (nullptr));
  }
  return decodable;
}

// The path of the local file upstream reads, or null.
gchar* UpstreamPath(QuorvaneDec* self) {
  GstQuery* query = gst_query_new_uri();
  gchar* path = nullptr;
  if (gst_pad_peer_query(self->sinkPad, query)) {
    gchar* uri = nullptr;
    gst_query_parse_uri(query, &uri);
    if (uri != nullptr) path = g_filename_from_uri(uri, nullptr, nullptr);
    g_free(uri);
  }
  gst_query_unref(query);
  return path;
}

// Opens the file; on failure the error is posted and the file stays failed.
gboolean OpenSound(QuorvaneDec* self) {
  if (self->failed) return FALSE;
  self->failed = TRUE;
  self->input = self->pullMode ? CreatePulledStream(self->sinkPad, static_cast<uint64_t>(self->upstreamBytes))
                               : CreateGatheredStream(self->wholeFile);
  if (self->input == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory."), (nullptr));
    return FALSE;
  }
  OpenRefusal refusal;
  Decoder* dec = OpenDecoderExplained(AsSoundStream(self->input), &refusal);
  if (GetPullResult(self->input) != GST_FLOW_OK) {
    if (GetPullResult(self->input) == GST_FLOW_FLUSHING) self->failed = FALSE;  // stopping, not failing
    ReportReadFailure(self, GetPullResult(self->input));
    CloseDecoder(dec);
    return FALSE;
  }
  if (dec == nullptr) {
    gchar* text = RefusalText(refusal, GetInputSize(self->input));
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("%s", text), (nullptr));
    g_free(text);
    return FALSE;
  }
  self->decoder = dec;
  if (gchar* path = UpstreamPath(self)) {
    ApplyGameLoop(dec, path);
    g_free(path);
  }
  if (gchar* problem = LayoutProblem(dec)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", problem), (nullptr));
    g_free(problem);
    return FALSE;
  }
  self->loopFade = CreateLoopFade(dec);
  if (self->loopFade == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory."), (nullptr));
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  const guint loops = self->loops;
  const gdouble fadeSeconds = self->fadeSeconds;
  const gboolean ignoreLoop = self->ignoreLoop;
  GST_OBJECT_UNLOCK(self);
  const uint32_t decodable = CheckDataLength(self, dec);
  bool shortened = false;
  const OutputPlan plan = PlanPlayback(dec, loops, fadeSeconds, ignoreLoop, decodable, &shortened);
  if (plan.loopDropped) {
    char text[200];
    DescribeDroppedLoop(dec, decodable, text, sizeof text);
    text[0] = g_ascii_toupper(text[0]);
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("%s.", text), (nullptr));
  }
  if (shortened) {
    GST_ELEMENT_WARNING(self, STREAM, FAILED,
                        ("The loops and fade asked for would pass 2^32 sample frames; playing %u loops%s.", plan.loops,
                         plan.fadeMs == 0 ? " without a fade" : ""),
                        (nullptr));
  }
  ApplyOutputPlan(self->loopFade, plan);

  const uint32_t rate = GetSampleRate(dec);
  const guint64 endFrame = plan.frames;
  self->blockAlign = GetBlockAlign(dec);
  GST_OBJECT_LOCK(self);
  self->rate = rate;
  self->endFrame = endFrame;
  self->segment.duration = endFrame == kForever ? GST_CLOCK_TIME_NONE : FrameTime(rate, endFrame);
  GST_OBJECT_UNLOCK(self);

  GstAudioInfo info;
  gst_audio_info_set_format(&info, SampleFormat(GetBitsPerSample(dec)), static_cast<gint>(rate),
                            static_cast<gint>(GetChannels(dec)), nullptr);
  GstCaps* caps = gst_audio_info_to_caps(&info);
  AddSourcePad(self, caps);
  gst_caps_unref(caps);
  self->pendingTags = SoundTags(dec);
  gst_element_post_message(GST_ELEMENT_CAST(self), gst_message_new_duration_changed(GST_OBJECT_CAST(self)));
  self->failed = FALSE;
  self->needSegment = TRUE;
  GST_DEBUG_OBJECT(self, "opened: %u Hz, %" G_GUINT64_FORMAT " frames to play", rate, endFrame);
  return TRUE;
}

// The end of the sound, or of a segment seek's segment.
void Finish(QuorvaneDec* self) {
  GST_DEBUG_OBJECT(self, "the end");
  GST_OBJECT_LOCK(self);
  const guint64 frame = self->frame;
  const guint64 endFrame = self->endFrame;
  const GstSegment segment = self->segment;
  GST_OBJECT_UNLOCK(self);
  if (self->dataEnded && frame < endFrame) {
    self->dataEnded = FALSE;  // said once
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("The file ends before its header says it does; it may be cut short."),
                        ("%" G_GUINT64_FORMAT " frames, the header gives %" G_GUINT64_FORMAT, frame, endFrame));
  }
  gst_pad_pause_task(self->sinkPad);
  if ((segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(segment.stop) ? static_cast<gint64>(segment.stop)
                                                              : static_cast<gint64>(FrameTime(self->rate, frame));
    GstMessage* message = gst_message_new_segment_done(GST_OBJECT_CAST(self), GST_FORMAT_TIME, stop);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    if (self->seqnum != 0) {
      gst_message_set_seqnum(message, self->seqnum);
      gst_event_set_seqnum(event, self->seqnum);
    }
    gst_element_post_message(GST_ELEMENT_CAST(self), message);
    gst_pad_push_event(self->srcPad, event);
    return;
  }
  GstEvent* eos = gst_event_new_eos();
  if (self->seqnum != 0) gst_event_set_seqnum(eos, self->seqnum);
  gst_pad_push_event(self->srcPad, eos);
}

// decodebin tries an element with its state locked and drops what the
// element posts until it is done; a pull-mode task starts within that try.
// Opening waits for its end (briefly: an application may lock the state for
// good), so that an error about the file reaches the application.
void WaitWhileTried(QuorvaneDec* self) {
  constexpr int kMaxWaitMs = 1000;
  for (int ms = 0; ms < kMaxWaitMs && gst_element_is_locked_state(GST_ELEMENT_CAST(self)) &&
                   !GST_PAD_IS_FLUSHING(self->sinkPad);
       ++ms) {
    g_usleep(1000);
  }
}

// The streaming task: opens the file on its first run, then renders and
// pushes one buffer per run.
void Loop(gpointer data) {
  QuorvaneDec* self = QUORVANE_DEC(data);
  if (self->decoder == nullptr) WaitWhileTried(self);
  if (self->decoder == nullptr && !OpenSound(self)) {
    gst_pad_pause_task(self->sinkPad);
    return;
  }
  if (self->failed) {
    gst_pad_pause_task(self->sinkPad);
    return;
  }
  GST_OBJECT_LOCK(self);
  const GstSegment segment = self->segment;
  const uint32_t rate = self->rate;
  const guint64 frame = self->frame;
  guint64 end = self->endFrame;
  GST_OBJECT_UNLOCK(self);
  if (self->needSegment) {
    GstEvent* event = gst_event_new_segment(&segment);
    if (self->seqnum != 0) gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcPad, event);
    self->needSegment = FALSE;
  }
  if (self->pendingTags != nullptr) {
    gst_pad_push_event(self->srcPad, gst_event_new_tag(self->pendingTags));
    self->pendingTags = nullptr;
  }
  if (GST_CLOCK_TIME_IS_VALID(segment.stop)) {
    end = MIN(end, gst_util_uint64_scale_int_ceil(segment.stop, static_cast<gint>(rate), GST_SECOND));
  }
  if (self->dataEnded || frame >= end) {
    Finish(self);
    return;
  }

  const uint32_t lead = self->leadFrames;
  self->leadFrames = 0;
  const uint32_t want =
      static_cast<uint32_t>(MIN(static_cast<guint64>(kRenderFrames) * kCallsPerBuffer, end - frame + lead));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(want) * self->blockAlign, nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory."), (nullptr));
    gst_pad_pause_task(self->sinkPad);
    return;
  }
  uint32_t got = 0;
  while (got < want) {
    // Calls end on the grid of kRenderFrames from the sound's start, where
    // the fade's gain steps in every front end.
    const uint32_t ask = MIN(kRenderFrames - static_cast<uint32_t>((frame - lead + got) % kRenderFrames), want - got);
    const uint32_t rendered = RenderWithFade(self->loopFade, map.data + static_cast<gsize>(got) * self->blockAlign, ask);
    got += rendered;
    if (rendered < ask) {
      self->dataEnded = TRUE;
      break;
    }
  }
  if (lead != 0) {
    got = got > lead ? got - lead : 0;
    memmove(map.data, map.data + static_cast<gsize>(lead) * self->blockAlign,
            static_cast<gsize>(got) * self->blockAlign);
  }
  gst_buffer_unmap(buffer, &map);
  const GstFlowReturn pulled = GetPullResult(self->input);
  if (pulled != GST_FLOW_OK) {
    gst_buffer_unref(buffer);
    self->failed = TRUE;
    gst_pad_pause_task(self->sinkPad);
    if (pulled != GST_FLOW_FLUSHING) {
      ReportReadFailure(self, pulled);
      gst_pad_push_event(self->srcPad, gst_event_new_eos());
    }
    return;
  }
  if (got == 0) {
    gst_buffer_unref(buffer);
    Finish(self);
    return;
  }
  gst_buffer_set_size(buffer, static_cast<gssize>(got) * self->blockAlign);
  GST_BUFFER_PTS(buffer) = FrameTime(rate, frame);
  GST_BUFFER_DURATION(buffer) = FrameTime(rate, frame + got) - GST_BUFFER_PTS(buffer);
  GST_BUFFER_OFFSET(buffer) = frame;
  GST_BUFFER_OFFSET_END(buffer) = frame + got;
  if (self->discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->discont = FALSE;
  }
  GST_OBJECT_LOCK(self);
  self->frame = frame + got;
  self->segment.position = FrameTime(rate, frame + got);
  GST_OBJECT_UNLOCK(self);

  const GstFlowReturn pushed = gst_pad_push(self->srcPad, buffer);
  if (pushed == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(pushed));
  gst_pad_pause_task(self->sinkPad);
  if (pushed == GST_FLOW_EOS) {
    Finish(self);  // downstream has all it wants
  } else if (pushed == GST_FLOW_NOT_LINKED || pushed < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, pushed);
    gst_pad_push_event(self->srcPad, gst_event_new_eos());
  }
}

gboolean StartStreaming(QuorvaneDec* self) { return gst_pad_start_task(self->sinkPad, Loop, self, nullptr); }

// A seek arrives on the source pad `pad`.
gboolean HandleSeek(QuorvaneDec* self, GstPad* pad, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType startType;
  GstSeekType stopType;
  gint64 start;
  gint64 stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
  if (format != GST_FORMAT_TIME) {
    GST_DEBUG_OBJECT(self, "seeks go by time only");
    return FALSE;
  }
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "no reverse playback");
    return FALSE;
  }
  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent* flushStart = gst_event_new_flush_start();
    gst_event_set_seqnum(flushStart, seqnum);
    gst_pad_push_event(pad, flushStart);
  }
  gst_pad_pause_task(self->sinkPad);
  GST_PAD_STREAM_LOCK(self->sinkPad);
  if (flush) {
    GstEvent* flushStop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flushStop, seqnum);
    gst_pad_push_event(pad, flushStop);
    self->needSegment = TRUE;  // the flush took the old one away downstream
  }
  GST_OBJECT_LOCK(self);
  GstSegment seeking = self->segment;
  GST_OBJECT_UNLOCK(self);
  gboolean update = FALSE;
  const gboolean done = gst_segment_do_seek(&seeking, rate, format, flags, startType, static_cast<guint64>(start),
                                            stopType, static_cast<guint64>(stop), &update);
  if (done) {
    if (self->decoder != nullptr && !self->failed) {
      const uint32_t soundRate = GetSampleRate(self->decoder);
      SeekSound(self, NearestFrame(soundRate, seeking.position));
      GST_OBJECT_LOCK(self);
      seeking.start = seeking.time = seeking.position = FrameTime(soundRate, self->frame);
      GST_OBJECT_UNLOCK(self);
    }
    GST_OBJECT_LOCK(self);
    self->segment = seeking;
    GST_OBJECT_UNLOCK(self);
    self->needSegment = TRUE;
    self->seqnum = seqnum;
    if ((flags & GST_SEEK_FLAG_SEGMENT) != 0) {
      GstMessage* message = gst_message_new_segment_start(GST_OBJECT_CAST(self), GST_FORMAT_TIME,
                                                          static_cast<gint64>(seeking.position));
      gst_message_set_seqnum(message, seqnum);
      gst_element_post_message(GST_ELEMENT_CAST(self), message);
    }
  }
  GST_OBJECT_LOCK(self);
  const gboolean canStream = self->canStream;
  GST_OBJECT_UNLOCK(self);
  if (canStream) StartStreaming(self);
  GST_PAD_STREAM_UNLOCK(self->sinkPad);
  return done;
}

gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK) return gst_pad_event_default(pad, parent, event);
  const gboolean done = HandleSeek(QUORVANE_DEC(parent), pad, event);
  gst_event_unref(event);
  return done;
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  QuorvaneDec* self = QUORVANE_DEC(parent);
  GST_OBJECT_LOCK(self);
  const uint32_t rate = self->rate;
  const guint64 frame = self->frame;
  const guint64 endFrame = self->endFrame;
  const GstSegment segment = self->segment;
  GST_OBJECT_UNLOCK(self);
  const GstClockTime duration =
      rate == 0 || endFrame == kForever ? GST_CLOCK_TIME_NONE : FrameTime(rate, endFrame);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      if (rate == 0) return FALSE;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_position(query, format, static_cast<gint64>(FrameTime(rate, frame)));
      } else if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_position(query, format, static_cast<gint64>(frame));
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, nullptr);
      if (rate == 0) return FALSE;
      // A loop without end has no duration.
      if (format == GST_FORMAT_TIME) {
        gst_query_set_duration(query, format, static_cast<gint64>(duration));
      } else if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_duration(query, format, endFrame == kForever ? -1 : static_cast<gint64>(endFrame));
      } else {
        return FALSE;
      }
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      const gboolean byTime = format == GST_FORMAT_TIME;
      gst_query_set_seeking(query, format, byTime, 0, byTime ? static_cast<gint64>(duration) : -1);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      const gint64 start = static_cast<gint64>(gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.start));
      const gint64 stop = GST_CLOCK_TIME_IS_VALID(segment.stop)
                              ? static_cast<gint64>(gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.stop))
                              : static_cast<gint64>(duration);
      gst_query_set_segment(query, segment.rate, GST_FORMAT_TIME, start, stop);
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

void ForgetGathered(QuorvaneDec* self) {
  gst_adapter_clear(self->gathered);
  if (self->wholeFile != nullptr) gst_buffer_unref(self->wholeFile);
  self->wholeFile = nullptr;
  self->gatherDone = FALSE;
}

void SetCanStream(QuorvaneDec* self, gboolean canStream) {
  GST_OBJECT_LOCK(self);
  self->canStream = canStream;
  GST_OBJECT_UNLOCK(self);
}

// Pull mode when upstream reads at random and knows its size, else push.
gboolean SinkActivate(GstPad* pad, GstObject* parent) {
  QuorvaneDec* self = QUORVANE_DEC(parent);
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = gst_pad_peer_query(pad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  gint64 bytes = -1;
  if (pull && (!gst_pad_peer_query_duration(pad, GST_FORMAT_BYTES, &bytes) || bytes < 0)) pull = FALSE;
  self->upstreamBytes = bytes;
  GST_DEBUG_OBJECT(self, "%s mode", pull ? "pull" : "push");
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* /*pad*/, GstObject* parent, GstPadMode mode, gboolean active) {
  QuorvaneDec* self = QUORVANE_DEC(parent);
  switch (mode) {
    case GST_PAD_MODE_PULL:
      self->pullMode = active;
      SetCanStream(self, active);
      return active ? StartStreaming(self) : gst_pad_stop_task(self->sinkPad);
    case GST_PAD_MODE_PUSH:
      self->pullMode = FALSE;
      if (active) {
        ForgetGathered(self);
        return TRUE;
      }
      SetCanStream(self, FALSE);
      return gst_pad_stop_task(self->sinkPad);
    default:
      return FALSE;
  }
}

// Push mode: the file is gathered until upstream ends.
GstFlowReturn SinkChain(GstPad* /*pad*/, GstObject* parent, GstBuffer* buffer) {
  QuorvaneDec* self = QUORVANE_DEC(parent);
  if (self->gatherDone) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  if (gst_adapter_available(self->gathered) + gst_buffer_get_size(buffer) > kMaxGatheredBytes) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, STREAM, FAILED,
                      ("The file is larger than 1 GiB and its source cannot be read at random."), (nullptr));
    return GST_FLOW_ERROR;
  }
  gst_adapter_push(self->gathered, buffer);
  return GST_FLOW_OK;
}

// Push mode: upstream's end starts decoding; its other events concern the
// bytes, not the sound, and stop here.
gboolean SinkEvent(GstPad* /*pad*/, GstObject* parent, GstEvent* event) {
  QuorvaneDec* self = QUORVANE_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      if (!self->gatherDone) {
        self->gatherDone = TRUE;
        // One block, read at random as cheaply as a file.
        const gsize bytes = gst_adapter_available(self->gathered);
        if (bytes != 0) self->wholeFile = gst_adapter_take_buffer(self->gathered, bytes);
        SetCanStream(self, TRUE);
        StartStreaming(self);
      }
      break;
    case GST_EVENT_FLUSH_STOP:
      if (!self->gatherDone) gst_adapter_clear(self->gathered);
      break;
    default:
      break;
  }
  gst_event_unref(event);
  return TRUE;
}

}  // namespace

static void quorvane_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  QuorvaneDec* self = QUORVANE_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropLoops: self->loops = g_value_get_uint(value); break;
    case kPropFade: self->fadeSeconds = g_value_get_double(value); break;
    case kPropIgnoreLoop: self->ignoreLoop = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void quorvane_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* param) {
  QuorvaneDec* self = QUORVANE_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropLoops: g_value_set_uint(value, self->loops); break;
    case kPropFade: g_value_set_double(value, self->fadeSeconds); break;
    case kPropIgnoreLoop: g_value_set_boolean(value, self->ignoreLoop); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn quorvane_dec_change_state(GstElement* element, GstStateChange transition) {
  QuorvaneDec* self = QUORVANE_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) ResetSound(self);
  const GstStateChangeReturn result = GST_ELEMENT_CLASS(quorvane_dec_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    RemoveSourcePad(self);
    ResetSound(self);
    ForgetGathered(self);
  }
  return result;
}

static void quorvane_dec_finalize(GObject* object) {
  QuorvaneDec* self = QUORVANE_DEC(object);
  CloseSound(self);
  ForgetGathered(self);
  g_object_unref(self->gathered);
  G_OBJECT_CLASS(quorvane_dec_parent_class)->finalize(object);
}

static void quorvane_dec_class_init(QuorvaneDecClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  objectClass->set_property = quorvane_dec_set_property;
  objectClass->get_property = quorvane_dec_get_property;
  objectClass->finalize = quorvane_dec_finalize;
  const GParamFlags flags =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      objectClass, kPropLoops,
      g_param_spec_uint("loops", "Loops",
                        "Passes through a looping sound before its fade-out; 0 loops without end", 0, G_MAXUINT,
                        kDefaultLoops, flags));
  g_object_class_install_property(
      objectClass, kPropFade,
      g_param_spec_double("fade", "Fade", "Seconds of fade-out after the last loop", 0.0, kMaxFadeSeconds,
                          kDefaultFadeSeconds, flags));
  g_object_class_install_property(
      objectClass, kPropIgnoreLoop,
      g_param_spec_boolean("ignore-loop", "Ignore loop", "Play a looping sound once to its end, without a fade",
                           FALSE, flags));
  elementClass->change_state = quorvane_dec_change_state;
  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  gst_element_class_set_static_metadata(
      elementClass, "Quorvane game sound decoder", "Codec/Demuxer/Audio",
      "Plays the sound files of Japanese PC games (VisualArts NWA, KID WAF, Circus XPCM, BasiL WPD, jANIS PX, "
      "CLOVER BW and more), looping tracks through their loop and then fading out",
      "Quorvane");
  GST_DEBUG_CATEGORY_INIT(quorvane_dec_debug, "quorvanedec", 0, "Quorvane game sound decoder");
}

static void quorvane_dec_init(QuorvaneDec* self) {
  self->sinkPad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
  gst_pad_set_activate_function(self->sinkPad, SinkActivate);
  gst_pad_set_activatemode_function(self->sinkPad, SinkActivateMode);
  gst_pad_set_chain_function(self->sinkPad, SinkChain);
  gst_pad_set_event_function(self->sinkPad, SinkEvent);
  gst_element_add_pad(GST_ELEMENT_CAST(self), self->sinkPad);

  self->loops = kDefaultLoops;
  self->fadeSeconds = kDefaultFadeSeconds;
  self->gathered = gst_adapter_new();
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->needSegment = TRUE;
  self->discont = TRUE;
}
