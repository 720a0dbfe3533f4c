// A Susie archive viewer kept running for hours: the plug-ins are loaded once,
// each archive goes to the plug-in that recognises it, and every cycle takes
// one entry of one archive: IsSupported by file handle, the listing (by path
// and from memory, in turn), the lookup of the entry by name, its extraction
// to memory (the block must hold what the first extraction gave) and to a
// file, which is then removed.
//
//   soak_susie <plug-in> <cycles> <file>...
//
// A file ending in .spi or .so is a further plug-in; every other file is an
// archive.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "spi/common/archive_frame.h"
#include "tools/hosts/harness_files.h"
#include "tools/hosts/plugin_library.h"
#include "tools/hosts/soak/soak.h"

namespace {

typedef int(WINAPI* IsSupportedFn)(LPSTR, SpiWord);
typedef int(WINAPI* GetArchiveInfoFn)(LPSTR, SpiInt, unsigned, HLOCAL*);
typedef int(WINAPI* GetFileInfoFn)(LPSTR, SpiInt, LPSTR, unsigned, EntryInfo*);
typedef int(WINAPI* GetFileFn)(LPSTR, SpiInt, LPSTR, unsigned, ProgressCallback, SpiInt);

constexpr unsigned kMemoryOutput = 0x100;
// IsSupported by memory reads this many bytes whatever the file's size.
constexpr size_t kMinImageSize = 4096;
const char kOutputFile[] = "soak_susie.out";

struct Plugin {
  IsSupportedFn isSupported;
  GetArchiveInfoFn getArchiveInfo;
  GetFileInfoFn getFileInfo;
  GetFileFn getFile;
};

struct Archive {
  std::string path;
  std::vector<uint8_t> image;  // with one byte more, so that an empty file has an address
  size_t size;
  const Plugin* plugin;
  uint32_t entries;
};

struct Item {
  const Archive* archive;
  std::string name;
  uint32_t position;
  uint32_t filesize;
  uint32_t hash;  // of the first extraction to memory
};

bool Load(const char* path, Plugin* plugin) {
  void* library = LoadPlugin(path);
  if (library == nullptr) return false;
  plugin->isSupported = reinterpret_cast<IsSupportedFn>(FindExport(library, "IsSupported"));
  plugin->getArchiveInfo = reinterpret_cast<GetArchiveInfoFn>(FindExport(library, "GetArchiveInfo"));
  plugin->getFileInfo = reinterpret_cast<GetFileInfoFn>(FindExport(library, "GetFileInfo"));
  plugin->getFile = reinterpret_cast<GetFileFn>(FindExport(library, "GetFile"));
  return plugin->isSupported && plugin->getArchiveInfo && plugin->getFileInfo && plugin->getFile;
}

bool IsPluginFile(const std::string& name) {
  const auto endsWith = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  return endsWith(".spi") || endsWith(".so");
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

int WINAPI Progress(int /*number*/, int /*denominator*/, SpiInt user) {
  ++*reinterpret_cast<uint32_t*>(user);
  return 0;
}

// The listing: every record, by path (mode 0) or from memory (mode 1).
bool List(const Archive& archive, bool fromMemory, std::vector<EntryInfo>* records) {
  HLOCAL table = nullptr;
  LPSTR source = fromMemory ? reinterpret_cast<LPSTR>(const_cast<uint8_t*>(archive.image.data()))
                            : const_cast<LPSTR>(archive.path.c_str());
  const int result = archive.plugin->getArchiveInfo(source, fromMemory ? static_cast<SpiInt>(archive.size) : 0,
                                                    fromMemory ? 1 : 0, &table);
  if (result != kSpiOk || table == nullptr) return false;
  const EntryInfo* entry = static_cast<const EntryInfo*>(LocalLock(table));
  for (size_t i = 0; entry != nullptr && entry[i].method[0] != '\0'; ++i) records->push_back(entry[i]);
  LocalUnlock(table);
  LocalFree(table);
  return entry != nullptr;
}

// Extraction to memory; the block's hash, or false.
bool ExtractToMemory(const Item& item, uint32_t* hash) {
  HLOCAL block = nullptr;
  uint32_t calls = 0;
  const int result = item.archive->plugin->getFile(const_cast<LPSTR>(item.archive->path.c_str()),
                                                   static_cast<SpiInt>(item.position), reinterpret_cast<LPSTR>(&block),
                                                   kMemoryOutput, Progress, reinterpret_cast<SpiInt>(&calls));
  if (result != kSpiOk || block == nullptr) {
    if (block != nullptr) LocalFree(block);
    return false;
  }
  const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
  if (data != nullptr) *hash = Fnv1a(data, item.filesize);
  LocalUnlock(block);
  LocalFree(block);
  return data != nullptr;
}

bool Cycle(const Item& item, bool fromMemory) {
  const Archive& archive = *item.archive;
  const char* name = item.name.c_str();
  bool ok = true;
  const HANDLE file = CreateFileA(archive.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ok = archive.plugin->isSupported(const_cast<LPSTR>(archive.path.c_str()), reinterpret_cast<SpiWord>(file)) == 1;
  CloseHandle(file);
  std::vector<EntryInfo> records;
  ok = ok && List(archive, fromMemory, &records) && records.size() == archive.entries;

  EntryInfo found;
  std::memset(&found, 0, sizeof found);
  ok = ok && archive.plugin->getFileInfo(const_cast<LPSTR>(archive.path.c_str()), 0, const_cast<LPSTR>(name), 0,
                                         &found) == kSpiOk;
  ok = ok && found.position == item.position && found.filesize == item.filesize;

  uint32_t hash = 0;
  ok = ok && ExtractToMemory(item, &hash) && hash == item.hash;

  uint32_t calls = 0;
  ok = ok &&
       archive.plugin->getFile(const_cast<LPSTR>(archive.path.c_str()), static_cast<SpiInt>(item.position),
                               const_cast<LPSTR>(kOutputFile), 0, Progress, reinterpret_cast<SpiInt>(&calls)) == kSpiOk;
  std::vector<uint8_t> written;
  ok = ok && ReadWholeFile(kOutputFile, &written) && written.size() == item.filesize &&
       Fnv1a(written.data(), written.size()) == item.hash;
  std::remove(kOutputFile);
  if (!ok) std::printf("%s, entry %s: a call went wrong\n", archive.path.c_str(), name);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t cycles = 0;
  if (argc < 4 || !soak::ParseCycles(argv[2], &cycles)) {
    std::fprintf(stderr, "usage: soak_susie <plug-in> <cycles> <file>...\n");
    return 2;
  }
  std::vector<std::string> pluginFiles = {argv[1]};
  std::vector<Archive> archives;
  for (int i = 3; i < argc; ++i) {
    if (IsPluginFile(argv[i])) {
      pluginFiles.push_back(argv[i]);
      continue;
    }
    Archive archive;
    archive.path = argv[i];
    if (!ReadWholeFile(argv[i], &archive.image)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    archive.size = archive.image.size();
    archive.image.resize(archive.size + 1);
    archives.push_back(std::move(archive));
  }
  std::vector<Plugin> plugins(pluginFiles.size());
  for (size_t i = 0; i < pluginFiles.size(); ++i) {
    if (!Load(pluginFiles[i].c_str(), &plugins[i])) {
      std::fprintf(stderr, "cannot load %s as a Susie plug-in\n", pluginFiles[i].c_str());
      return 1;
    }
  }

  // As the host does: the plug-in that recognises the head takes the archive.
  std::vector<Item> items;
  for (Archive& archive : archives) {
    std::vector<uint8_t> head(archive.image);
    if (head.size() < kMinImageSize) head.resize(kMinImageSize);
    archive.plugin = nullptr;
    for (const Plugin& plugin : plugins) {
      if (archive.plugin == nullptr &&
          plugin.isSupported(const_cast<LPSTR>(archive.path.c_str()), reinterpret_cast<SpiWord>(head.data())) == 1) {
        archive.plugin = &plugin;
      }
    }
    std::vector<EntryInfo> records;
    if (archive.plugin == nullptr || !List(archive, false, &records) || records.empty()) {
      std::fprintf(stderr, "%s: no plug-in lists it\n", archive.path.c_str());
      return 1;
    }
    archive.entries = static_cast<uint32_t>(records.size());
    for (const EntryInfo& record : records) {
      Item item = {&archive, std::string(record.path) + record.filename, record.position, record.filesize, 0};
      if (!ExtractToMemory(item, &item.hash)) {
        std::fprintf(stderr, "%s, entry %s: does not extract\n", archive.path.c_str(), item.name.c_str());
        return 1;
      }
      items.push_back(item);
    }
  }
  if (items.empty()) {
    std::fprintf(stderr, "no archive given\n");
    return 2;
  }
  const uint32_t count = static_cast<uint32_t>(items.size());
  return soak::Run("Susie", cycles, count, [&](uint32_t i) { return Cycle(items[i % count], (i / count) % 2 == 1); });
}
