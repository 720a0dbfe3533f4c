/*
 * Presents GStreamer input as a SoundStream, either pulled on demand from a sink pad or copied out
 * of one mapped buffer. Both kinds share the position and size, and InputRead tells them apart by
 * whether a pad is set. A read reports just a byte count, so a failed pull looks like the end of
 * data until GetPullResult is asked.
 */
#include "gst/input_stream.h"

#include "core/stream_refs.h"

#include <cstring>
#include <new>

struct InputStream {
  SoundStream base;
  int refs;
  GstPad* sinkPad;  // pull mode
  GstBuffer* file;  // push mode, mapped while the stream lives
  GstMapInfo map;
  uint32_t size;
  uint32_t pos;
  // Last pull error other than end of stream; later good reads do not clear it.
  GstFlowReturn failure;
};

namespace {

// The cast holds only while base stays the first member.
InputStream* Self(SoundStream* s) { return reinterpret_cast<InputStream*>(s); }

void DestroyInput(InputStream* in) {
  if (in->sinkPad != nullptr) gst_object_unref(in->sinkPad);
  if (in->file != nullptr) {
    gst_buffer_unmap(in->file, &in->map);
    gst_buffer_unref(in->file);
  }
  delete in;
}

uint32_t InputGetSize(SoundStream* s) { return Self(s)->size; }

uint32_t InputRead(SoundStream* s, void* buffer, uint32_t count) {
  InputStream* in = Self(s);
  if (in->pos >= in->size) return 0;
  // Subtracting avoids the wrap that pos + count could have: at 90 of 100, a request for 20
  // becomes 10.
  if (count > in->size - in->pos) count = in->size - in->pos;
  if (count == 0) return 0;
  if (in->sinkPad == nullptr) {
    memcpy(buffer, in->map.data + in->pos, count);
    in->pos += count;
    return count;
  }
  GstBuffer* pulled = nullptr;
  const GstFlowReturn result = gst_pad_pull_range(in->sinkPad, in->pos, count, &pulled);
  if (result != GST_FLOW_OK) {
    // The end of the file is the end of the data; anything else is a failure.
    if (result != GST_FLOW_EOS) in->failure = result;
    return 0;
  }
  const gsize got = gst_buffer_extract(pulled, 0, buffer, count);
  gst_buffer_unref(pulled);
  in->pos += static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got);
}

// Any offset is accepted; past the end, InputRead returns 0.
void InputSeek(SoundStream* s, uint32_t offset) { Self(s)->pos = offset; }

const char* InputGetName(SoundStream*) { return nullptr; }

using InputRefs = StreamRefs<InputStream, DestroyInput>;

constexpr SoundStreamOps kInputOps = {InputRefs::AddRef, InputRefs::Release, InputGetSize, InputRead, InputSeek,
                                      InputGetName};

// Clamps, since a plain cast would turn 5 GiB into 1 GiB.
uint32_t SizeFor(uint64_t bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes); }

}  // namespace

InputStream* CreatePulledStream(GstPad* sinkPad, uint64_t size) {
  InputStream* in = new (std::nothrow) InputStream{{&kInputOps}, 1, sinkPad, nullptr, {}, SizeFor(size), 0, GST_FLOW_OK};
  if (in != nullptr) gst_object_ref(sinkPad);
  return in;
}

InputStream* CreateGatheredStream(GstBuffer* file) {
  InputStream* in = new (std::nothrow) InputStream{{&kInputOps}, 1, nullptr, nullptr, {}, 0, 0, GST_FLOW_OK};
  // A null file gives an empty stream, whose reads end before touching the map.
  if (in == nullptr || file == nullptr) return in;
  if (!gst_buffer_map(file, &in->map, GST_MAP_READ)) {
    // Nothing is mapped or referenced yet, so a plain delete is enough.
    delete in;
    return nullptr;
  }
  in->file = gst_buffer_ref(file);
  in->size = SizeFor(in->map.size);
  return in;
}

SoundStream* AsSoundStream(InputStream* stream) { return &stream->base; }

GstFlowReturn GetPullResult(const InputStream* stream) { return stream->failure; }

uint32_t GetInputSize(const InputStream* stream) { return stream->size; }
