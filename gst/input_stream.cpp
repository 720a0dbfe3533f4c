#include "gst/input_stream.h"

#include <new>

struct InputStream {
  SoundStream base;
  int refs;
  GstPad* sinkPad;      // pull mode
  GstAdapter* adapter;  // push mode
  uint32_t size;
  uint32_t pos;
  GstFlowReturn failure;
};

namespace {

InputStream* Self(SoundStream* s) { return reinterpret_cast<InputStream*>(s); }

SoundStream* InputAddRef(SoundStream* s) {
  ++Self(s)->refs;
  return s;
}

void InputRelease(SoundStream* s) {
  InputStream* in = Self(s);
  if (--in->refs != 0) return;
  if (in->sinkPad != nullptr) gst_object_unref(in->sinkPad);
  if (in->adapter != nullptr) g_object_unref(in->adapter);
  delete in;
}

uint32_t InputGetSize(SoundStream* s) { return Self(s)->size; }

uint32_t InputRead(SoundStream* s, void* buffer, uint32_t count) {
  InputStream* in = Self(s);
  if (in->pos >= in->size) return 0;
  if (count > in->size - in->pos) count = in->size - in->pos;
  if (count == 0) return 0;
  if (in->adapter != nullptr) {
    gst_adapter_copy(in->adapter, buffer, in->pos, count);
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

void InputSeek(SoundStream* s, uint32_t offset) { Self(s)->pos = offset; }

const char* InputGetName(SoundStream*) { return nullptr; }

constexpr SoundStreamOps kInputOps = {InputAddRef, InputRelease, InputGetSize, InputRead, InputSeek, InputGetName};

uint32_t SizeFor(uint64_t bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes); }

InputStream* NewStream(GstPad* sinkPad, GstAdapter* adapter, uint64_t size) {
  InputStream* in = new (std::nothrow) InputStream{{&kInputOps}, 1, sinkPad, adapter, SizeFor(size), 0, GST_FLOW_OK};
  if (in == nullptr) return nullptr;
  if (sinkPad != nullptr) gst_object_ref(sinkPad);
  if (adapter != nullptr) g_object_ref(adapter);
  return in;
}

}  // namespace

InputStream* CreatePulledStream(GstPad* sinkPad, uint64_t size) { return NewStream(sinkPad, nullptr, size); }

InputStream* CreateGatheredStream(GstAdapter* adapter) {
  return NewStream(nullptr, adapter, gst_adapter_available(adapter));
}

SoundStream* AsSoundStream(InputStream* stream) { return &stream->base; }

GstFlowReturn GetPullResult(const InputStream* stream) { return stream->failure; }

uint32_t GetInputSize(const InputStream* stream) { return stream->size; }
