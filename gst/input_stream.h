// The decoder's byte source over the element's input: pulled from upstream
// on demand (pull mode), or read from the whole file gathered in memory
// (push mode).
#pragma once

#include <gst/gst.h>

#include "core/decoder.h"

struct InputStream;

// A stream that pulls from the peer of `sinkPad`, whose file has `size` bytes.
InputStream* CreatePulledStream(GstPad* sinkPad, uint64_t size);
// A stream over the whole file in `file` (null for an empty one), which it
// keeps a reference to.
InputStream* CreateGatheredStream(GstBuffer* file);

SoundStream* AsSoundStream(InputStream* stream);
// How a pull failed: GST_FLOW_OK while every read succeeded or stopped at
// the end of the file.
GstFlowReturn GetPullResult(const InputStream* stream);
// The size the decoder sees (0xFFFFFFFF for 4 GiB and more).
uint32_t GetInputSize(const InputStream* stream);
