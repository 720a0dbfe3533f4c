// The GStreamer type finder on arbitrary bytes, seen as type finding sees
// a file: whole with its length (pull mode), through a window shorter than
// the length, or as pushed bytes without one. Every suggestion must be our
// media type with a known container.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gst/typefind.h"

namespace {

struct Seen {
  const uint8_t* data;
  size_t visible;   // bytes a peek reaches
  uint64_t length;  // what get_length says, 0 for unknown
};

const guint8* Peek(gpointer data, gint64 offset, guint size) {
  const Seen* seen = static_cast<const Seen*>(data);
  if (offset < 0) {
    if (seen->length == 0 || static_cast<uint64_t>(-offset) > seen->visible) return nullptr;
    offset += static_cast<gint64>(seen->visible);
  }
  if (static_cast<uint64_t>(offset) > seen->visible || size > seen->visible - offset) return nullptr;
  return seen->data + offset;
}

void Suggest(gpointer, guint probability, GstCaps* caps) {
  if (probability < GST_TYPE_FIND_MINIMUM || probability > GST_TYPE_FIND_MAXIMUM) __builtin_trap();
  if (!gst_caps_is_fixed(caps) || gst_caps_get_size(caps) != 1) __builtin_trap();
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* container = gst_structure_get_string(s, "container");
  if (!gst_structure_has_name(s, QV_MEDIA_TYPE) || container == nullptr || QvContainerByFamily(container) == nullptr) {
    __builtin_trap();
  }
}

guint64 GetLength(gpointer data) { return static_cast<const Seen*>(data)->length; }

bool Init() {
  // Caps need GStreamer's types, not its plug-ins.
  g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
  g_setenv("GST_PLUGIN_PATH_1_0", "", TRUE);
  g_setenv("GST_REGISTRY_UPDATE", "no", TRUE);
  gst_init(nullptr, nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Init();
  (void)ready;
  if (size > (1u << 20)) return 0;
  // The size picks how the bytes are seen, so that files from the seeds stay whole.
  Seen seen = {data, size, size};
  if (size % 3 == 1) seen.visible = size / 2;  // a pull that fails past the middle
  if (size % 3 == 2) seen.length = 0;          // pushed: no length
  GstTypeFind find = {};
  find.peek = Peek;
  find.suggest = Suggest;
  find.data = &seen;
  find.get_length = GetLength;
  QvTypeFind(&find, nullptr);
  return 0;
}
