// The Winamp 3 player's side of the component interface, for the harness and
// the tests: the component is loaded by path and reached through its three
// exports and the objects they return, and the host's own objects (component
// API, media info, file reader, chunk list) are laid out as the player lays
// them out.
//
// Written apart from the component's layer (wasabi/sdk/) on purpose: an
// object is a pointer to a table of functions at offset 0; slot 0 is the
// dispatch function, thiscall on 32-bit Windows (this in ECX, the callee pops
// its four stack arguments); the host's objects have MSVC's deleting
// destructor at slot 1, and the component's chunk information is deleted
// through its slot 1 with flags 1. A component whose objects are laid out or
// called otherwise fails here under Wine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/hosts/host_threads.h"
#include "tools/hosts/plugin_library.h"

#if defined(_WIN32) && defined(__i386__)
#define HOST_THISCALL __attribute__((thiscall))
#else
#define HOST_THISCALL
#endif

namespace wasabi_host {

// The message codes as the player sends and answers them.
enum : int {
  // component
  kGetName = 100, kGetGuid = 120, kRegisterServices = 200, kOnCreate = 400, kOnDestroy = 410,
  kGetCfgInterface = 800, kDeregisterServices = 1000,
  // component API
  kServiceRegister = 400, kServiceDeregister = 401, kServiceLock = 404, kSetStringPrivate = 204,
  kGetStringPrivate = 205, kRegisterExtension = 7030, kRegisterCfgItem = 6700, kDeregisterCfgItem = 6710,
  // service factory
  kServiceType = 100, kServiceName = 200, kServiceGuid = 210, kGetInterface = 300, kReleaseInterface = 310,
  // media converter
  kCanConvertFrom = 10, kGetConverterTo = 20, kGetInfos = 30, kProcessData = 40, kGetPosition = 50,
  kGetLatency = 60, kGetCoreCallback = 70,
  // core callback
  kCallbackNotify = 100, kSeeked = 900,
  // media info
  kGetFilename = 100, kSetTitle = 310, kSetInfo = 350, kSetLength = 390, kGetReader = 500,
  // file reader
  kRead = 20, kGetLength = 60, kGetPos = 70, kCanSeek = 80, kSeek = 90,
  // chunk list
  kSetChunk = 10,
  // chunk information
  kInfosGetInfo = 20, kInfosEnumName = 100, kInfosEnumValue = 110, kInfosCount = 200,
  // configuration item
  kCfgName = 100, kCfgNumAttributes = 200, kCfgEnumAttribute = 210, kCfgAttributeType = 700,
  kCfgAttributeGroup = 710, kCfgGetData = 810, kCfgSetData = 820,
};
constexpr uint32_t kMediaConverterType = 0x636F6E76;  // 'conv'

typedef int(HOST_THISCALL* DispatchSlot)(void* self, int message, void* retval, void** params, int paramCount);
typedef void*(HOST_THISCALL* DeleteSlot)(void* self, unsigned flags);

// Slot 0 of an object of the component, called as the player calls it.
inline int CallDispatch(void* object, int message, void* retval, void** params, int paramCount) {
  const DispatchSlot* table = *static_cast<const DispatchSlot* const*>(object);
  return table[0](object, message, retval, params, paramCount);
}

// A message to the component with arguments passed as pointers to copies;
// `fallback` when the object does not handle it.
template <typename Result, typename... Args>
Result Send(void* object, int message, Result fallback, Args... args) {
  void* params[sizeof...(Args) + 1] = {static_cast<void*>(&args)...};
  Result result = fallback;
  if (object == nullptr || CallDispatch(object, message, &result, params, sizeof...(Args)) == 0) return fallback;
  return result;
}

// Deletes the component's chunk information the way the player does: slot 1, flags 1.
inline void DeleteChunkInfos(void* infos) {
  const DeleteSlot* table = *static_cast<const DeleteSlot* const*>(infos);
  table[1](infos, 1);
}

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

inline std::string GuidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.data1),
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return text;
}

template <typename T>
T Param(void** params, int paramCount, int i) {
  if (params == nullptr || i >= paramCount || params[i] == nullptr) return T();
  return *static_cast<T*>(params[i]);
}

template <typename T>
int Result(void* retval, T value) {
  if (retval != nullptr) *static_cast<T*>(retval) = value;
  return 1;
}

// The host's objects: the table pointer first, then the host's fields.
struct HostTable {
  DispatchSlot dispatch;
  DeleteSlot destructor;  // the host's own; the component never calls it
};

inline void* HOST_THISCALL NeverDeleted(void* /*self*/, unsigned /*flags*/) {
  std::fprintf(stderr, "the component deleted an object of the host\n");
  std::abort();
}

// svc_fileReader over a file's bytes in memory.
struct FileReader {
  const HostTable* table;
  std::vector<uint8_t> bytes;
  size_t position = 0;
  int reads = 0;

  static int HOST_THISCALL Dispatch(void* self, int message, void* retval, void** params, int paramCount) {
    FileReader* r = static_cast<FileReader*>(self);
    switch (message) {
      case kRead: {
        char* buffer = Param<char*>(params, paramCount, 0);
        const int length = Param<int>(params, paramCount, 1);
        if (buffer == nullptr || length < 0) return Result(retval, 0);
        const size_t left = r->bytes.size() - r->position;
        const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
        if (n != 0) std::memcpy(buffer, r->bytes.data() + r->position, n);
        r->position += n;
        ++r->reads;
        return Result(retval, static_cast<int>(n));
      }
      case kGetLength:
        return Result(retval, static_cast<int>(r->bytes.size()));
      case kGetPos:
        return Result(retval, static_cast<int>(r->position));
      case kCanSeek:
        return Result(retval, 1);
      case kSeek: {
        const int to = Param<int>(params, paramCount, 0);
        if (to < 0 || static_cast<size_t>(to) > r->bytes.size()) return Result(retval, -1);
        r->position = static_cast<size_t>(to);
        return Result(retval, 0);
      }
      default:
        return 0;
    }
  }
};
inline constexpr HostTable kFileReaderTable = {FileReader::Dispatch, NeverDeleted};

// MediaInfo of one file: its name and reader, and what the converter reports.
struct MediaInfo {
  const HostTable* table;
  std::string filename;
  FileReader* reader = nullptr;  // null: no reader to give
  bool hasLength = false, hasTitle = false, hasInfo = false;
  int length = 0;
  std::string title, info;

  static int HOST_THISCALL Dispatch(void* self, int message, void* retval, void** params, int paramCount) {
    MediaInfo* m = static_cast<MediaInfo*>(self);
    switch (message) {
      case kGetFilename:
        return Result<const char*>(retval, m->filename.c_str());
      case kGetReader:
        return Result<void*>(retval, m->reader);
      case kSetLength:
        m->hasLength = true;
        m->length = Param<int>(params, paramCount, 0);
        return 1;
      case kSetTitle:
      case kSetInfo: {
        const char* text = Param<const char*>(params, paramCount, 0);
        (message == kSetTitle ? m->hasTitle : m->hasInfo) = true;
        (message == kSetTitle ? m->title : m->info) = text != nullptr ? text : "(null)";
        return 1;
      }
      default:
        return 0;
    }
  }
};
inline constexpr HostTable kMediaInfoTable = {MediaInfo::Dispatch, NeverDeleted};

// ChunkList holding the one "PCM" chunk: the data pointer is kept without a
// copy, and the chunk information is owned from SETCHUNK on.
struct ChunkList {
  const HostTable* table;
  const uint8_t* data = nullptr;
  int size = 0;
  void* infos = nullptr;
  std::string type;
  int chunks = 0;

  static int HOST_THISCALL Dispatch(void* self, int message, void* retval, void** params, int paramCount) {
    ChunkList* c = static_cast<ChunkList*>(self);
    if (message != kSetChunk) return 0;
    const char* type = Param<const char*>(params, paramCount, 0);
    void* infos = Param<void*>(params, paramCount, 3);
    c->type = type != nullptr ? type : "(null)";
    c->data = static_cast<const uint8_t*>(Param<void*>(params, paramCount, 1));
    c->size = Param<int>(params, paramCount, 2);
    ++c->chunks;
    if (infos != nullptr) {  // without new information the old carries over
      if (c->infos != nullptr) DeleteChunkInfos(c->infos);
      c->infos = infos;
    }
    return Result(retval, 1);
  }

  void Clear() {
    if (infos != nullptr) DeleteChunkInfos(infos);
    infos = nullptr;
    data = nullptr;
    size = 0;
  }
};
inline constexpr HostTable kChunkListTable = {ChunkList::Dispatch, NeverDeleted};

// The ComponentAPI the component registers with, and what it registered.
struct ComponentApi {
  const HostTable* table;
  std::vector<void*> services;
  std::vector<void*> cfgItems;
  std::vector<std::string> extensions;  // "pattern" "description" family
  std::map<std::string, std::string> privateStrings;
  int locks = 0;
  // The player's API is called from every thread that gets a converter or
  // changes a setting.
  host_threads::Lock lock;

  static int HOST_THISCALL Dispatch(void* self, int message, void* retval, void** params, int paramCount) {
    ComponentApi* a = static_cast<ComponentApi*>(self);
    host_threads::Guard guard(a->lock);
    switch (message) {
      case kServiceRegister:
        a->services.push_back(Param<void*>(params, paramCount, 0));
        return Result(retval, 1);
      case kServiceDeregister:
        return Result(retval, Remove(&a->services, Param<void*>(params, paramCount, 0)));
      case kServiceLock:
        ++a->locks;
        return Result(retval, 1);
      case kRegisterCfgItem:
        a->cfgItems.push_back(Param<void*>(params, paramCount, 0));
        return 1;
      case kDeregisterCfgItem:
        Remove(&a->cfgItems, Param<void*>(params, paramCount, 0));
        return 1;
      case kRegisterExtension: {
        const char* family = Param<const char*>(params, paramCount, 2);
        a->extensions.push_back(Quoted(Param<const char*>(params, paramCount, 0)) + " " +
                                Quoted(Param<const char*>(params, paramCount, 1)) + " family " +
                                (family != nullptr ? Quoted(family) : std::string("(none)")));
        return 1;
      }
      case kSetStringPrivate: {
        const char* name = Param<const char*>(params, paramCount, 0);
        const char* value = Param<const char*>(params, paramCount, 1);
        if (name != nullptr) a->privateStrings[name] = value != nullptr ? value : "";
        return 1;
      }
      case kGetStringPrivate: {
        const char* name = Param<const char*>(params, paramCount, 0);
        char* buffer = Param<char*>(params, paramCount, 1);
        const int size = Param<int>(params, paramCount, 2);
        const char* fallback = Param<const char*>(params, paramCount, 3);
        if (buffer == nullptr || size <= 0) return Result(retval, 0);
        const auto found = name != nullptr ? a->privateStrings.find(name) : a->privateStrings.end();
        const char* value = found != a->privateStrings.end() ? found->second.c_str() : fallback != nullptr ? fallback : "";
        std::snprintf(buffer, static_cast<size_t>(size), "%s", value);
        return Result(retval, static_cast<int>(std::strlen(buffer)));
      }
      default:
        return 0;
    }
  }

  static int Remove(std::vector<void*>* list, void* item) {
    for (size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i] != item) continue;
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
      return 1;
    }
    return 0;
  }

  static std::string Quoted(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "(null)"; }
};
inline constexpr HostTable kComponentApiTable = {ComponentApi::Dispatch, NeverDeleted};

typedef unsigned (*GetVersionFn)(void);
typedef int (*InitFn)(void*);
typedef void* (*EnumComponentFn)(int);

// What one chunk of PROCESSDATA delivered.
struct Chunk {
  int result = 0;        // 1: more follows
  bool delivered = false;
  std::string type;
  std::vector<uint8_t> data;
  std::vector<std::pair<std::string, int>> infos;  // in the component's order
};

// A loaded component, registered as the player registers it.
class Host {
 public:
  Host() { api_.table = &kComponentApiTable; }
  ~Host() { Unload(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // LoadLibrary, the three exports, REGISTERSERVICES and ONCREATE; false with a reason.
  bool Load(const char* path, std::string* error) {
    library_ = LoadPlugin(path);
    if (library_ == nullptr) return Fail(error, std::string("cannot load ") + path);
    const GetVersionFn getVersion = reinterpret_cast<GetVersionFn>(FindExport(library_, "WAC_getVersion"));
    const InitFn init = reinterpret_cast<InitFn>(FindExport(library_, "WAC_init"));
    const EnumComponentFn enumComponent = reinterpret_cast<EnumComponentFn>(FindExport(library_, "WAC_enumComponent"));
    if (getVersion == nullptr || enumComponent == nullptr) return Fail(error, "WAC_getVersion or WAC_enumComponent missing");
    version_ = getVersion();
    if (init != nullptr) init(library_);
    component_ = enumComponent(0);
    if (component_ == nullptr) return Fail(error, "WAC_enumComponent(0) returned no component");
    Send<int>(component_, kRegisterServices, 0, static_cast<void*>(&api_));
    Send<int>(component_, kOnCreate, 0);
    for (void* service : api_.services) {
      if (Send<uint32_t>(service, kServiceType, 0) == kMediaConverterType) factory_ = service;
    }
    if (factory_ == nullptr) return Fail(error, "no media converter registered");
    return true;
  }

  // DEREGISTERSERVICES and ONDESTROY; the library stays mapped, as the player keeps it to the end.
  void Unload() {
    if (component_ == nullptr) return;
    Send<int>(component_, kDeregisterServices, 0);
    Send<int>(component_, kOnDestroy, 0);
    component_ = nullptr;
  }

  unsigned version() const { return version_; }
  void* component() const { return component_; }
  void* factory() const { return factory_; }
  ComponentApi& api() { return api_; }

  void* NewConverter() { return Send<void*>(factory_, kGetInterface, nullptr); }
  int ReleaseConverter(void* converter) { return Send<int>(factory_, kReleaseInterface, 0, converter); }

  int CanConvert(const char* name) {
    void* converter = NewConverter();
    const int answer = Send<int>(converter, kCanConvertFrom, -1, static_cast<void*>(nullptr), name, "");
    ReleaseConverter(converter);
    return answer;
  }

  // GETINFOS on a fresh instance; `info` receives the reports.
  int GetInfos(MediaInfo* info) {
    void* converter = NewConverter();
    const int result = Send<int>(converter, kGetInfos, -1, static_cast<void*>(info));
    ReleaseConverter(converter);
    return result;
  }

  // The setting through the configuration item, as the preferences change it.
  void* CfgItem() { return Send<void*>(component_, kGetCfgInterface, nullptr, 0); }
  int SetLoopCount(const char* text) {
    return Send<int>(CfgItem(), kCfgSetData, 0, "loop count", text);
  }
  std::string LoopCount() {
    char buffer[1024] = {};
    Send<int>(CfgItem(), kCfgGetData, -1, "loop count", static_cast<char*>(buffer), static_cast<int>(sizeof buffer));
    return buffer;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  }

  void* library_ = nullptr;
  unsigned version_ = 0;
  void* component_ = nullptr;
  void* factory_ = nullptr;
  ComponentApi api_;
};

// One playback: a converter instance over one file, driven chunk by chunk.
class Playback {
 public:
  Playback(Host* host, const std::string& name, std::vector<uint8_t> bytes) : host_(host) {
    reader_.table = &kFileReaderTable;
    reader_.bytes = std::move(bytes);
    info_.table = &kMediaInfoTable;
    info_.filename = name;
    info_.reader = &reader_;
    chunks_.table = &kChunkListTable;
    converter_ = host->NewConverter();
  }
  ~Playback() {
    chunks_.Clear();
    if (converter_ != nullptr) host_->ReleaseConverter(converter_);
  }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  bool ok() const { return converter_ != nullptr; }

  // One PROCESSDATA; the chunk is read before the next call, while it is valid.
  Chunk Next() {
    Chunk chunk;
    const int before = chunks_.chunks;
    bool kill = false;
    chunk.result = Send<int>(converter_, kProcessData, -1, static_cast<void*>(&info_), static_cast<void*>(&chunks_),
                             static_cast<bool*>(&kill));
    if (chunks_.chunks == before) return chunk;
    chunk.delivered = true;
    chunk.type = chunks_.type;
    if (chunks_.data != nullptr && chunks_.size > 0) chunk.data.assign(chunks_.data, chunks_.data + chunks_.size);
    const int count = Send<int>(chunks_.infos, kInfosCount, 0);
    for (int i = 0; i < count; ++i) {
      const char* name = Send<const char*>(chunks_.infos, kInfosEnumName, "", i);
      const int value = Send<int>(chunks_.infos, kInfosEnumValue, 0, i);
      const int looked = Send<int>(chunks_.infos, kInfosGetInfo, 0, name);
      chunk.infos.emplace_back(name != nullptr ? name : "(null)", looked == value ? value : -1);
    }
    return chunk;
  }

  // The seek notification through the converter's core callback; its answer.
  int Seek(int ms) {
    void* callback = Send<void*>(converter_, kGetCoreCallback, nullptr);
    return Send<int>(callback, kCallbackNotify, -1, static_cast<int>(kSeeked), ms, 0);
  }

  void* converter() const { return converter_; }
  // The host's reader of this playback, for tests that make its calls fail.
  FileReader* reader() { return &reader_; }

 private:
  Host* host_;
  void* converter_ = nullptr;
  FileReader reader_;
  MediaInfo info_;
  ChunkList chunks_;
};

}  // namespace wasabi_host
