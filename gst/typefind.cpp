#include "gst/typefind.h"

#include <cstring>
#include <string>

#include "core/decoder.h"
#include "core/stream_refs.h"

namespace {

// Where type finding does not know the length (it does not while data is
// pushed to it), the bytes it lets us see stand for the file, up to this many.
constexpr uint32_t kMaxUnknownLength = 1u << 20;

// A SoundStream over what type finding lets us peek at. The decoder's probe
// may read far past the first bytes (NWA's block table, a whole WPD file);
// a read of bytes the peek cannot reach makes the answer "no", since the
// probe would have judged a file it did not see.
struct PeekStream {
  SoundStream base;
  GstTypeFind* find;
  uint64_t length;
  uint32_t pos;
  bool unseen;  // a read asked for bytes the peek could not give
  int refs;
};

PeekStream* Self(SoundStream* s) { return reinterpret_cast<PeekStream*>(s); }

// The stream lives on the type finder's stack; the count only checks the core.
using PeekRefs = StreamRefs<PeekStream>;

uint32_t PeekGetSize(SoundStream* s) {
  const uint64_t length = Self(s)->length;
  return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
}

uint32_t PeekRead(SoundStream* s, void* buffer, uint32_t count) {
  PeekStream* p = Self(s);
  if (p->pos >= p->length) return 0;
  if (count > p->length - p->pos) count = static_cast<uint32_t>(p->length - p->pos);
  if (count == 0) return 0;
  const guint8* data = gst_type_find_peek(p->find, p->pos, count);
  if (data == nullptr) {
    p->unseen = true;
    return 0;
  }
  memcpy(buffer, data, count);
  p->pos += count;
  return count;
}

void PeekSeek(SoundStream* s, uint32_t offset) { Self(s)->pos = offset; }

const char* PeekGetName(SoundStream*) { return nullptr; }

constexpr SoundStreamOps kPeekOps = {PeekRefs::AddRef, PeekRefs::Release, PeekGetSize, PeekRead, PeekSeek,
                                     PeekGetName};

// The length of the file, or where it is unknown, of the bytes the peek
// reaches from the start (at most kMaxUnknownLength).
uint64_t VisibleLength(GstTypeFind* find) {
  const uint64_t length = gst_type_find_get_length(find);
  if (length != 0) return length;
  // The largest count a peek from the start gives: doubling, then halving
  // the gap between a count that works (low) and one that does not (high).
  uint32_t low = 0;
  uint32_t high = 256;
  while (high <= kMaxUnknownLength && gst_type_find_peek(find, 0, high) != nullptr) {
    low = high;
    high *= 2;
  }
  if (high > kMaxUnknownLength) high = kMaxUnknownLength + 1;
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (gst_type_find_peek(find, 0, middle) != nullptr) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

// Appends `item` to a comma-separated list unless it is there already.
void AddOnce(std::string* list, const std::string& item) {
  if (("," + *list + ",").find("," + item + ",") != std::string::npos) return;
  if (!list->empty()) *list += ",";
  *list += item;
}

// How sure a match is, as the probe rates its container.
guint Probability(const ContainerInfo& c) {
  switch (c.confidence) {
    case kConfidenceCertain: return GST_TYPE_FIND_NEARLY_CERTAIN;
    case kConfidenceLikely: return GST_TYPE_FIND_LIKELY;
    default: return GST_TYPE_FIND_POSSIBLE;
  }
}

// Families this plug-in claims by content: not RIFF WAVE (wavparse plays it)
// nor what the probe only assumes.
bool ClaimedByContent(const ContainerInfo& c) {
  return c.confidence != kConfidenceAssumed && strcmp(c.family, "riff") != 0;
}

GstCaps* ContainerCaps(const char* family) {
  return gst_caps_new_simple(QV_MEDIA_TYPE, "container", G_TYPE_STRING, family, nullptr);
}

void AddExtensions(std::string* list, const ContainerInfo& c) {
  for (const char* const* e = c.extensions; *e != nullptr; ++e) AddOnce(list, *e);
}

}  // namespace

void QvTypeFind(GstTypeFind* find, gpointer /*data*/) {
  PeekStream stream = {{&kPeekOps}, find, VisibleLength(find), 0, false, 1};
  OpenRefusal refusal;
  Decoder* dec = OpenDecoderExplained(&stream.base, &refusal);
  // A file that a container recognises and refuses is still claimed, so
  // that the decoder says why it is not played rather than "no type"; not
  // where the length is unknown, as the refusal may be of the part seen.
  const bool whole = gst_type_find_get_length(find) != 0;
  const ContainerInfo* container = dec != nullptr ? GetContainer(dec) : whole ? refusal.container : nullptr;
  CloseDecoder(dec);
  if (container == nullptr) return;
  if (stream.unseen || !ClaimedByContent(*container)) return;
  GstCaps* caps = ContainerCaps(container->family);
  gst_type_find_suggest(find, Probability(*container), caps);
  gst_caps_unref(caps);
}

const ContainerInfo* QvContainerByFamily(const char* family) {
  for (uint32_t i = 0; const ContainerInfo* c = GetContainerInfo(i); ++i) {
    if (strcmp(c->family, family) == 0) return c;
  }
  return nullptr;
}

gboolean QvRegisterTypeFinders(GstPlugin* plugin) {
  std::string families;
  std::string extensions;
  const ContainerInfo* assumed = nullptr;
  for (uint32_t i = 0; const ContainerInfo* c = GetContainerInfo(i); ++i) {
    if (c->assumed) assumed = c;
    if (!ClaimedByContent(*c)) continue;
    AddOnce(&families, c->family);
    AddExtensions(&extensions, *c);
  }
  GstCaps* possible = gst_caps_from_string((QV_MEDIA_TYPE ", container=(string){" + families + "}").c_str());
  gboolean registered = gst_type_find_register(plugin, QV_MEDIA_TYPE, GST_RANK_SECONDARY, QvTypeFind,
                                               extensions.c_str(), possible, nullptr, nullptr);
  gst_caps_unref(possible);
  // Without a function: type finding falls back on it by extension alone,
  // when nothing matched by content.
  if (assumed != nullptr) {
    // GStreamer compares extensions as they are: every spelling in upper and
    // lower case is listed (VOICE.PCM, Voice.pcm), as the tool takes them.
    std::string byName;
    for (const char* const* e = assumed->extensions; *e != nullptr; ++e) {
      const size_t length = strlen(*e);
      for (uint32_t upper = 0; length < 8 && upper < (1u << length); ++upper) {
        std::string spelling(*e);
        for (size_t i = 0; i < length; ++i) {
          const unsigned char c = static_cast<unsigned char>(spelling[i]);
          spelling[i] = static_cast<char>((upper >> i) & 1 ? g_ascii_toupper(c) : g_ascii_tolower(c));
        }
        AddOnce(&byName, spelling.c_str());
      }
    }
    GstCaps* caps = ContainerCaps(assumed->family);
    registered = gst_type_find_register(plugin, QV_MEDIA_TYPE "-headerless-oki", GST_RANK_MARGINAL, nullptr,
                                        byName.c_str(), caps, nullptr, nullptr) &&
                 registered;
    gst_caps_unref(caps);
  }
  return registered;
}
