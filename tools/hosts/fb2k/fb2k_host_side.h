// The host's side of the foobar2000 0.8 binary interface, for the harness and
// the component tests.
//
// Written from the host's layout on its own, sharing nothing with the
// component's headers: the host reaches a component's objects through raw
// vtable slots called as MSVC calls them (thiscall on 32-bit Windows, `this`
// in ECX, callee pops), reads the factory list as fields at fixed offsets,
// and hands the component objects of its own whose vtables are tables of
// plain functions in the host's slot order. Slots a component has no
// business calling, among them every destructor slot, stop the process with
// a message, so that a component whose slots are shifted fails at once.
//
// The same code runs natively, where a member call passes `this` as the first
// argument, which is what these plain functions take.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/hosts/plugin_library.h"

#if defined(_WIN32) && defined(__i386__)
#define HOST_THISCALL __attribute__((thiscall))
#else
#define HOST_THISCALL
#endif

// The host calls the component through the binary interface, not through
// its C++ types: clang's check of a called function's exact type has nothing
// to compare with here.
#if defined(__clang__)
#define HOST_BINARY_CALL __attribute__((no_sanitize("function")))
#else
#define HOST_BINARY_CALL
#endif

namespace fb2k_host {

// A vtable entry; each is cast to its real type at the call.
typedef void (*Slot)();

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

constexpr Guid kInputGuid = {0xD63655B2, 0xB0CE, 0x4069, {0xBD, 0xF9, 0xE3, 0x64, 0xE4, 0x3F, 0xF2, 0x3C}};
constexpr Guid kComponentVersionGuid = {0x10BB3EBD, 0xDDF7, 0x4975, {0xA3, 0xCC, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3E}};
// What the host asks an input for before it opens it, standing for the newer
// interfaces a 0.8 input does not have.
constexpr Guid kUnknownGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

constexpr unsigned kOpenGetInfo = 1;
constexpr unsigned kOpenDecode = 2;
constexpr unsigned kOpenNoLooping = 8;

// Slots, counted from 0 in the host's vtables.
enum ServiceSlot { kServiceRelease = 0, kServiceAddRef = 1, kServiceQuery = 2 };
enum ClientSlot {
  kGetVersion = 0,
  kGetServiceList = 1,
  kGetConfig = 2,
  kSetConfig = 3,
  kResetConfig = 4,
  kSetLibraryPath = 5,
  kServicesInit = 6
};
enum InputSlot {
  kInputOpen = 3,
  kIsOurContentType = 4,
  kTestFilename = 5,
  kSetInfo = 6,
  kNeedsReader = 7,
  kRun = 8,
  kInputSeek = 9,
  kInputCanSeek = 10,
  kInputAbort = 11,
  kGetDynamicInfo = 12
};
enum ComponentVersionSlot { kGetFileName = 3, kGetComponentName = 4, kGetComponentVersion = 5, kGetAboutMessage = 6 };
enum FactorySlot { kInstanceCreate = 0 };

// A factory: vptr, then `next` and the GUID by value, read as fields.
constexpr size_t kFactoryNextOffset = sizeof(void*);
constexpr size_t kFactoryGuidOffset = 2 * sizeof(void*);
#if defined(_WIN32) && defined(__i386__)
static_assert(kFactoryNextOffset == 0x04 && kFactoryGuidOffset == 0x08, "the host's factory offsets");
#endif

// A call through slot `index` of `object`'s vtable.
template <typename Result, typename... Args>
HOST_BINARY_CALL Result CallSlot(void* object, int index, Args... args) {
  typedef Result(HOST_THISCALL * Function)(void*, Args...);
  const Slot* vtable = *static_cast<const Slot* const*>(object);
  return reinterpret_cast<Function>(vtable[index])(object, args...);
}

template <typename Function>
Slot AsSlot(Function function) {
  return reinterpret_cast<Slot>(function);
}

// Objects of the host, by name in the traps' messages.
enum HostObject { kReaderObject, kLocationObject, kFileInfoObject, kChunkObject, kStringObject, kApiObject };

[[noreturn]] inline void Abandon(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
  std::_Exit(3);
}

template <int Object, int Index>
void HOST_THISCALL Trap(void* /*self*/) {
  static const char* const kNames[] = {"reader", "playable_location", "file_info", "audio_chunk", "string_base",
                                       "foobar2000_api"};
  std::printf("the component called %s slot %d, which it must not\n", kNames[Object], Index);
  Abandon("abandoned");
}

// The host's file reader, over bytes in memory.
struct HostReader {
  const Slot* vtable;
  std::vector<uint8_t> data;
  uint64_t position = 0;
  bool seekable = true;
  bool lengthKnown = true;
  int references = 1;  // the host's own; a component never takes or drops one

  static int HOST_THISCALL Release(HostReader* self) { return --self->references; }
  static int HOST_THISCALL AddRef(HostReader* self) { return ++self->references; }
  static void* HOST_THISCALL Query(HostReader* /*self*/, const Guid* /*guid*/) { return nullptr; }
  static unsigned HOST_THISCALL Read(HostReader* self, void* buffer, unsigned length) {
    if (self->position >= self->data.size()) return 0;
    const uint64_t left = self->data.size() - self->position;
    const unsigned n = left < length ? static_cast<unsigned>(left) : length;
    std::memcpy(buffer, self->data.data() + self->position, n);
    self->position += n;
    return n;
  }
  static int64_t HOST_THISCALL GetLength(HostReader* self) {
    return self->lengthKnown ? static_cast<int64_t>(self->data.size()) : -1;
  }
  static int64_t HOST_THISCALL GetPosition(HostReader* self) { return static_cast<int64_t>(self->position); }
  static bool HOST_THISCALL Seek(HostReader* self, int64_t position) {
    if (position < 0 || static_cast<uint64_t>(position) > self->data.size()) return false;
    self->position = static_cast<uint64_t>(position);
    return true;
  }
  static bool HOST_THISCALL Seek2(HostReader* self, int64_t position, int mode) {
    const int64_t base = mode == 1 ? static_cast<int64_t>(self->position)
                         : mode == 2 ? static_cast<int64_t>(self->data.size())
                                     : 0;
    return Seek(self, base + position);
  }
  static bool HOST_THISCALL CanSeek(HostReader* self) { return self->seekable; }
  static void HOST_THISCALL Abort(HostReader* /*self*/) {}
  static bool HOST_THISCALL No(HostReader* /*self*/) { return false; }
  static bool HOST_THISCALL NoContentType(HostReader* /*self*/, void* /*out*/) { return false; }
  static void HOST_THISCALL OnIdle(HostReader* /*self*/) {}

  static inline const Slot kVtable[] = {
      AsSlot(&Release),  AsSlot(&AddRef),       AsSlot(&Query),         AsSlot(&Trap<kReaderObject, 3>),
      AsSlot(&Trap<kReaderObject, 4>),          AsSlot(&Read),          AsSlot(&Trap<kReaderObject, 6>),
      AsSlot(&GetLength), AsSlot(&GetPosition), AsSlot(&Trap<kReaderObject, 9>), AsSlot(&Seek),
      AsSlot(&Seek2),    AsSlot(&CanSeek),      AsSlot(&Abort),         AsSlot(&NoContentType),
      AsSlot(&No),       AsSlot(&OnIdle),       AsSlot(&No),            AsSlot(&Trap<kReaderObject, 18>),
  };

  explicit HostReader(std::vector<uint8_t> bytes) : vtable(kVtable), data(std::move(bytes)) {}
};

struct HostLocation {
  const Slot* vtable;
  std::string path;

  static const char* HOST_THISCALL GetPath(HostLocation* self) { return self->path.c_str(); }
  static int HOST_THISCALL GetNumber(HostLocation* /*self*/) { return 0; }

  static inline const Slot kVtable[] = {AsSlot(&GetPath), AsSlot(&Trap<kLocationObject, 1>), AsSlot(&GetNumber),
                                     AsSlot(&Trap<kLocationObject, 3>), AsSlot(&Trap<kLocationObject, 4>)};

  explicit HostLocation(std::string text) : vtable(kVtable), path(std::move(text)) {}
};

// The host's track information. `writes` keeps every write in call order.
struct HostFileInfo {
  const Slot* vtable;
  HostLocation location;
  double length = 0;
  std::vector<std::pair<std::string, std::string>> info;
  std::vector<std::string> writes;

  static int HOST_THISCALL NoMeta(HostFileInfo* /*self*/) { return 0; }
  static void HOST_THISCALL InfoSet(HostFileInfo* self, const char* name, const char* value) {
    self->writes.push_back(std::string(name) + "=" + value);
    for (auto& field : self->info) {
      if (field.first == name) {
        field.second = value;
        return;
      }
    }
    self->info.emplace_back(name, value);
  }
  static int HOST_THISCALL InfoGetCount(HostFileInfo* self) { return static_cast<int>(self->info.size()); }
  static const char* HOST_THISCALL InfoEnumName(HostFileInfo* self, int n) {
    return n >= 0 && n < InfoGetCount(self) ? self->info[static_cast<size_t>(n)].first.c_str() : nullptr;
  }
  static const char* HOST_THISCALL InfoEnumValue(HostFileInfo* self, int n) {
    return n >= 0 && n < InfoGetCount(self) ? self->info[static_cast<size_t>(n)].second.c_str() : nullptr;
  }
  static int HOST_THISCALL InfoGetIdx(HostFileInfo* self, const char* name) {
    for (size_t i = 0; i < self->info.size(); ++i) {
      if (self->info[i].first == name) return static_cast<int>(i);
    }
    return -1;
  }
  static const void* HOST_THISCALL GetLocation(HostFileInfo* self) { return &self->location; }
  static void HOST_THISCALL SetLength(HostFileInfo* self, double seconds) {
    self->length = seconds;
    self->writes.push_back("length");
  }
  static double HOST_THISCALL GetLength(HostFileInfo* self) { return self->length; }

  static inline const Slot kVtable[] = {
      AsSlot(&Trap<kFileInfoObject, 0>),  AsSlot(&Trap<kFileInfoObject, 1>),  AsSlot(&NoMeta),
      AsSlot(&Trap<kFileInfoObject, 3>),  AsSlot(&Trap<kFileInfoObject, 4>),  AsSlot(&Trap<kFileInfoObject, 5>),
      AsSlot(&Trap<kFileInfoObject, 6>),  AsSlot(&Trap<kFileInfoObject, 7>),  AsSlot(&Trap<kFileInfoObject, 8>),
      AsSlot(&Trap<kFileInfoObject, 9>),  AsSlot(&Trap<kFileInfoObject, 10>), AsSlot(&InfoSet),
      AsSlot(&InfoGetCount),              AsSlot(&InfoEnumName),              AsSlot(&InfoEnumValue),
      AsSlot(&Trap<kFileInfoObject, 15>), AsSlot(&Trap<kFileInfoObject, 16>), AsSlot(&InfoGetIdx),
      AsSlot(&GetLocation),               AsSlot(&Trap<kFileInfoObject, 19>), AsSlot(&SetLength),
      AsSlot(&GetLength),
  };

  explicit HostFileInfo(std::string path) : vtable(kVtable), location(std::move(path)) {}

  std::string Field(const char* name) const {
    for (const auto& field : info) {
      if (field.first == name) return field.second;
    }
    return "(none)";
  }
};

// The host's PCM chunk.
struct HostAudioChunk {
  const Slot* vtable;
  std::vector<double> data;
  unsigned sampleRate = 0;
  unsigned channels = 0;
  unsigned frames = 0;

  // Beyond any chunk a fetch of 4096 frames of 256 channels could ask for.
  static constexpr unsigned kMaxSamples = 1u << 20;

  static double* HOST_THISCALL GetData(HostAudioChunk* self) { return self->data.empty() ? nullptr : self->data.data(); }
  static unsigned HOST_THISCALL GetDataSize(HostAudioChunk* self) { return static_cast<unsigned>(self->data.size()); }
  static double* HOST_THISCALL SetDataSize(HostAudioChunk* self, unsigned samples) {
    if (samples > kMaxSamples) return nullptr;
    self->data.assign(samples, 0.0);
    return GetData(self);
  }
  static unsigned HOST_THISCALL GetSrate(HostAudioChunk* self) { return self->sampleRate; }
  static void HOST_THISCALL SetSrate(HostAudioChunk* self, unsigned rate) { self->sampleRate = rate; }
  static unsigned HOST_THISCALL GetChannels(HostAudioChunk* self) { return self->channels; }
  static void HOST_THISCALL SetChannels(HostAudioChunk* self, unsigned count) { self->channels = count; }
  static unsigned HOST_THISCALL GetSampleCount(HostAudioChunk* self) { return self->frames; }
  static void HOST_THISCALL SetSampleCount(HostAudioChunk* self, unsigned count) { self->frames = count; }

  static inline const Slot kVtable[] = {
      AsSlot(&GetData),   AsSlot(&GetData),     AsSlot(&GetDataSize),    AsSlot(&SetDataSize),
      AsSlot(&GetSrate),  AsSlot(&SetSrate),    AsSlot(&GetChannels),    AsSlot(&SetChannels),
      AsSlot(&GetSampleCount), AsSlot(&SetSampleCount),
  };

  HostAudioChunk() : vtable(kVtable) {}

  // What the host accepts as a chunk.
  bool Valid() const {
    return channels >= 1 && channels <= 256 && sampleRate >= 1000 && sampleRate <= 1000000 && frames > 0 &&
           static_cast<uint64_t>(frames) * channels <= data.size();
  }
};

struct HostString {
  const Slot* vtable;
  std::string text;

  static const char* HOST_THISCALL GetPtr(HostString* self) { return self->text.c_str(); }
  static void HOST_THISCALL AddString(HostString* self, const char* p, unsigned length) {
    for (unsigned i = 0; i < length && p[i] != '\0'; ++i) self->text.push_back(p[i]);
  }
  static void HOST_THISCALL SetString(HostString* self, const char* p, unsigned length) {
    self->text.clear();
    AddString(self, p, length);
  }
  static void HOST_THISCALL Truncate(HostString* self, unsigned length) {
    if (length < self->text.size()) self->text.resize(length);
  }
  static unsigned HOST_THISCALL Length(HostString* self) { return static_cast<unsigned>(self->text.size()); }

  static inline const Slot kVtable[] = {AsSlot(&GetPtr), AsSlot(&AddString), AsSlot(&SetString), AsSlot(&Truncate),
                                     AsSlot(&Length)};

  HostString() : vtable(kVtable) {}
};

// The host services object handed to the export; an input component calls none of it.
struct HostApi {
  const Slot* vtable;
  static inline const Slot kVtable[] = {AsSlot(&Trap<kApiObject, 0>), AsSlot(&Trap<kApiObject, 1>),
                                     AsSlot(&Trap<kApiObject, 2>), AsSlot(&Trap<kApiObject, 3>),
                                     AsSlot(&Trap<kApiObject, 4>), AsSlot(&Trap<kApiObject, 5>)};
  HostApi() : vtable(kVtable) {}
};

struct HostConfigWriter {
  const Slot* vtable;
  std::vector<uint8_t> bytes;
  static void HOST_THISCALL Write(HostConfigWriter* self, const void* data, unsigned count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    self->bytes.insert(self->bytes.end(), p, p + count);
  }
  static inline const Slot kVtable[] = {AsSlot(&Write)};
  HostConfigWriter() : vtable(kVtable) {}
};

// The component, as the host holds it once it has called the export.
struct Component {
  void* library = nullptr;
  void* client = nullptr;
  HostApi api;
};

#define FB2K_GET_INTERFACE_NAME "foobar2000_get_interface"
typedef void* (*GetInterfaceFunction)(void* api, void* instance);  // cdecl on both sides

// Loads the file by path and calls its export; false with a message otherwise.
HOST_BINARY_CALL inline bool LoadComponent(const char* path, Component* component, std::string* error) {
  component->library = LoadPlugin(path);
  if (component->library == nullptr) {
    *error = std::string("cannot load ") + path;
    return false;
  }
  const GetInterfaceFunction get =
      reinterpret_cast<GetInterfaceFunction>(FindExport(component->library, FB2K_GET_INTERFACE_NAME));
  if (get == nullptr) {
    *error = std::string(path) + " exports no " FB2K_GET_INTERFACE_NAME;
    return false;
  }
  component->client = get(&component->api, component->library);
  if (component->client == nullptr) {
    *error = FB2K_GET_INTERFACE_NAME " returned no client";
    return false;
  }
  return true;
}

inline void* NextFactory(void* factory) {
  void* next;
  std::memcpy(&next, static_cast<const char*>(factory) + kFactoryNextOffset, sizeof next);
  return next;
}

inline Guid FactoryGuid(void* factory) {
  Guid guid;
  std::memcpy(&guid, static_cast<const char*>(factory) + kFactoryGuidOffset, sizeof guid);
  return guid;
}

// The first factory of the list with this class GUID, or null.
inline void* FindFactory(void* client, const Guid& guid) {
  for (void* factory = CallSlot<void*>(client, kGetServiceList); factory != nullptr; factory = NextFactory(factory)) {
    if (FactoryGuid(factory) == guid) return factory;
  }
  return nullptr;
}

inline void* CreateService(void* client, const Guid& guid) {
  void* factory = FindFactory(client, guid);
  return factory != nullptr ? CallSlot<void*>(factory, kInstanceCreate) : nullptr;
}

inline int ReleaseService(void* service) { return CallSlot<int>(service, kServiceRelease); }

inline bool TestFilename(void* input, const char* path, const char* extension) {
  return CallSlot<bool>(input, kTestFilename, path, extension);
}

inline bool OpenInput(void* input, HostReader* reader, HostFileInfo* info, unsigned flags) {
  return CallSlot<bool>(input, kInputOpen, static_cast<void*>(reader), static_cast<void*>(info), flags);
}

inline bool SeekInput(void* input, double seconds) { return CallSlot<bool>(input, kInputSeek, seconds); }

// Everything fetched from one input, each sample as value × 2^31: exact for
// every width up to 32 bits.
struct Fetched {
  std::vector<int32_t> samples;
  uint32_t frames = 0;
  uint32_t chunks = 0;
  uint32_t largestChunk = 0;  // frames
  unsigned sampleRate = 0;
  unsigned channels = 0;
  int last = 0;               // what the last run returned
  bool invalidChunk = false;  // a chunk the host would refuse
};

inline int32_t FixedPoint(double sample) {
  const double scaled = sample * 2147483648.0;
  if (!(scaled > -2147483648.0)) return INT32_MIN;
  if (scaled >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(scaled);
}

// Runs the input until it reports the end or a failure, or until `maxFrames`.
inline void FetchAll(void* input, uint32_t maxFrames, Fetched* out) {
  while (out->frames < maxFrames) {
    HostAudioChunk chunk;
    out->last = CallSlot<int>(input, kRun, static_cast<void*>(&chunk));
    if (out->last != 1) return;
    if (!chunk.Valid()) {
      out->invalidChunk = true;
      return;
    }
    ++out->chunks;
    out->frames += chunk.frames;
    if (chunk.frames > out->largestChunk) out->largestChunk = chunk.frames;
    out->sampleRate = chunk.sampleRate;
    out->channels = chunk.channels;
    for (size_t i = 0; i < static_cast<size_t>(chunk.frames) * chunk.channels; ++i) {
      out->samples.push_back(FixedPoint(chunk.data[i]));
    }
  }
}

}  // namespace fb2k_host
