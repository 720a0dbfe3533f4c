// A stand-in for a Susie host: loads an archive plug-in file by path, drives
// it through its five exports only, and runs a scripted session.
//
//   susie_host <plug-in> <command>...
//
//   info                        print every plug-in string
//   info-cut INDEX LENGTH       GetPluginInfo into a LENGTH-byte buffer: result and bytes
//   supported ARCHIVE           IsSupported by file handle and by memory image
//   list ARCHIVE file|memory    GetArchiveInfo, every field of every record
//   find ARCHIVE file|memory NAME case|nocase
//                               GetFileInfo, the record found
//   extract ARCHIVE NAME OUT file|memory
//                               look NAME up (exact case), then GetFile to the
//                               file OUT, or to memory and the block saved as OUT
//   getfile ARCHIVE POSITION FLAGS
//                               GetFile with raw flags to "getfile.out" (or
//                               memory for output mode 1): the result only
//   abort N                     from now on, the Nth progress call (from 0)
//                               of each extraction returns nonzero; -1 never
//   callback on|off             pass a progress callback or null (on at start)
//
// Progress calls are printed as they come. Nothing printed depends on the
// platform (no addresses or handle values), so the native and the Windows
// builds print the same bytes.
//
// Two more commands act as a host written from the public form of the Susie
// interface does, and check what such a host relies on:
//
//   info-nul                    GetPluginInfo of every string into buffers of
//                               every length up to its size: each copy must
//                               be a C string inside its buffer
//   host ARCHIVE DIR            list ARCHIVE, reading every record whole up to
//                               and including the terminating one, then
//                               extract each entry to the folder DIR (named
//                               with and without a final separator; DIR is
//                               created), to a file named by its path and to
//                               memory. The progress callback divides by its
//                               denominator. Extracted files are compared and
//                               removed again (how a name maps to a file
//                               differs between the systems' code pages).
//                               As several hosts do, the table and the memory
//                               block are read at their handle's value without
//                               LocalLock and sized by LocalSize: both must be
//                               fixed blocks of exactly their size (0 bytes for
//                               an empty entry). An extraction to a file that
//                               the callback stops must leave no file
//   strict on|off               on (the start): every entry of a `host`
//                               archive must extract; off: failures are shown
//
// A broken rule prints a line starting "CHECK FAILED" and the harness exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spi/common/archive_frame.h"
#include "tools/hosts/harness_files.h"
#include "tools/hosts/plugin_library.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace {

typedef int(WINAPI* GetPluginInfoFn)(int, LPSTR, int);
typedef int(WINAPI* IsSupportedFn)(LPSTR, SpiWord);
typedef int(WINAPI* GetArchiveInfoFn)(LPSTR, SpiInt, unsigned, HLOCAL*);
typedef int(WINAPI* GetFileInfoFn)(LPSTR, SpiInt, LPSTR, unsigned, EntryInfo*);
typedef int(WINAPI* GetFileFn)(LPSTR, SpiInt, LPSTR, unsigned, ProgressCallback, SpiInt);

struct Plugin {
  GetPluginInfoFn getPluginInfo;
  IsSupportedFn isSupported;
  GetArchiveInfoFn getArchiveInfo;
  GetFileInfoFn getFileInfo;
  GetFileFn getFile;
};

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// IsSupported by memory reads this many bytes whatever the file's size.
constexpr size_t kMinImageSize = 4096;
constexpr unsigned kMemoryOutput = 0x100;
constexpr unsigned kIgnoreCase = 0x80;

// Progress state of the session; the callback's user value is its address.
struct Progress {
  int abortAt;
  int calls;
};

int WINAPI OnProgress(int number, int denominator, SpiInt user) {
  Progress* progress = reinterpret_cast<Progress*>(user);
  const bool stop = progress->calls == progress->abortAt;
  ++progress->calls;
  std::printf("  progress %d/%d%s\n", number, denominator, stop ? " -> stop" : "");
  return stop ? 1 : 0;
}

// Names are printed byte for byte, with anything outside printable ASCII escaped.
std::string Escape(const char* text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < limit && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The progress calls of one extraction, as a host that shows a percentage sees them.
struct Percentages {
  unsigned calls = 0;
  int last = -1;  // the last percentage shown
  bool zeroDenominator = false;
  bool outOfRange = false;  // a number below 0 or above its denominator
  bool backwards = false;
  unsigned stopAt = ~0u;  // this call (from 0) answers nonzero
};

int WINAPI OnHostProgress(int number, int denominator, SpiInt user) {
  Percentages* seen = reinterpret_cast<Percentages*>(user);
  ++seen->calls;
  if (denominator == 0) {
    seen->zeroDenominator = true;  // where a host's division would fault
    return seen->calls - 1 == seen->stopAt ? 1 : 0;
  }
  const int percent = static_cast<int>(static_cast<int64_t>(number) * 100 / denominator);
  if (number < 0 || number > denominator) seen->outOfRange = true;
  if (percent < seen->last) seen->backwards = true;
  seen->last = percent;
  return seen->calls - 1 == seen->stopAt ? 1 : 0;
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

void PrintEntry(const EntryInfo& entry) {
  std::printf("  method=%s position=%u compsize=%u filesize=%u timestamp=%u crc=%u path=\"%s\" filename=\"%s\"\n",
              Escape(entry.method, sizeof(entry.method)).c_str(), entry.position, entry.compsize, entry.filesize,
              entry.timestamp, entry.crc, Escape(entry.path, kEntryNameField).c_str(),
              Escape(entry.filename, kEntryNameField).c_str());
}

// The archive source of a command: a path, or the file's bytes in memory.
struct Source {
  std::vector<uint8_t> image;
  LPSTR text;
  SpiInt length;
  unsigned mode;
};

bool OpenSource(const char* archive, const char* how, Source* source) {
  if (std::strcmp(how, "memory") == 0) {
    if (!ReadWholeFile(archive, &source->image)) return false;
    source->length = static_cast<SpiInt>(source->image.size());
    source->image.resize(source->image.size() + 1);
    source->text = reinterpret_cast<LPSTR>(source->image.data());
    source->mode = 1;
    return true;
  }
  source->text = const_cast<LPSTR>(archive);
  source->length = 0;
  source->mode = 0;
  return std::strcmp(how, "file") == 0;
}

class Session {
 public:
  explicit Session(const Plugin& plugin) : plugin_(plugin) {}

  // Runs one command at argv[0]; returns the arguments it took, or 0 on a bad command.
  int Run(char** argv, int argc) {
    const std::string command = argv[0];
    if (command == "info") return Info();
    if (command == "info-cut" && argc >= 3) return InfoCut(std::atoi(argv[1]), std::atoi(argv[2]));
    if (command == "supported" && argc >= 2) return Supported(argv[1]);
    if (command == "list" && argc >= 3) return List(argv[1], argv[2]);
    if (command == "find" && argc >= 5) return Find(argv[1], argv[2], argv[3], argv[4]);
    if (command == "extract" && argc >= 5) return Extract(argv[1], argv[2], argv[3], argv[4]);
    if (command == "getfile" && argc >= 4) return RawGetFile(argv[1], argv[2], argv[3]);
    if (command == "abort" && argc >= 2) {
      progress_.abortAt = std::atoi(argv[1]);
      return 2;
    }
    if (command == "callback" && argc >= 2) {
      useCallback_ = std::strcmp(argv[1], "on") == 0;
      return 2;
    }
    if (command == "info-nul") return InfoNul();
    if (command == "host" && argc >= 3) return Host(argv[1], argv[2]);
    if (command == "strict" && argc >= 2) {
      strict_ = std::strcmp(argv[1], "on") == 0;
      return 2;
    }
    return 0;
  }

  bool failed() const { return failed_; }

 private:
  void Fail(const std::string& what) {
    std::printf("CHECK FAILED: %s\n", what.c_str());
    failed_ = true;
  }

  int InfoNul() {
    constexpr size_t kGuard = 16;
    for (int index = 0;; ++index) {
      char whole[1024];
      const int size = plugin_.getPluginInfo(index, whole, sizeof(whole));
      if (size == 0) break;
      const std::string text(whole, strnlen(whole, sizeof(whole)));
      const int full = static_cast<int>(text.size()) + 1;
      bool good = size == full;
      for (int length = 1; length <= full && good; ++length) {
        std::vector<char> buffer(length + kGuard, '#');
        const int n = plugin_.getPluginInfo(index, buffer.data(), length);
        const size_t cut = strnlen(buffer.data(), static_cast<size_t>(length));
        const bool guardKept = std::string(buffer.begin() + length, buffer.end()) == std::string(kGuard, '#');
        if (n != length || cut != static_cast<size_t>(length - 1) || text.compare(0, cut, buffer.data(), cut) != 0 ||
            !guardKept) {
          const bool unended = cut == static_cast<size_t>(length);
          Fail("info " + std::to_string(index) + " into " + std::to_string(length) + " bytes: returned " +
               std::to_string(n) + (unended ? ", no NUL inside the buffer" : ", a wrong copy") +
               (guardKept ? "" : ", written past the buffer"));
          good = false;
        }
      }
      std::printf("info-nul %d: %s\n", index,
                  good ? ("lengths 1.." + std::to_string(full) + ", each a C string inside its buffer").c_str()
                       : "broken");
    }
    return 1;
  }

  // One GetFile with the dividing callback; the checks every extraction shares.
  int HostGetFile(const char* archive, const EntryInfo& entry, LPSTR destination, unsigned flags,
                  Percentages* seen, const char* form) {
    const int result = plugin_.getFile(const_cast<LPSTR>(archive), static_cast<SpiInt>(entry.position),
                                       destination, flags, OnHostProgress, reinterpret_cast<SpiInt>(seen));
    const std::string where = std::string(form) + " of \"" + Escape(entry.filename, kEntryNameField) + "\"";
    if (seen->zeroDenominator) Fail(where + ": a progress call with denominator 0");
    if (seen->outOfRange) Fail(where + ": a progress number outside 0..denominator");
    if (seen->backwards) Fail(where + ": progress went backwards");
    if (result == 0 && seen->last != 100) {
      Fail(where + ": a successful extraction whose progress does not end at 100%");
    }
    return result;
  }

  // GetFile to a file destination; the output, read back and removed, in *bytes.
  // Only a file the plug-in says it wrote is opened: a refused name may be a
  // device (COM1) that would block the read.
  int HostToFile(const char* archive, const EntryInfo& entry, const std::string& destination,
                 const std::string& written, Percentages* seen, const char* form, std::vector<uint8_t>* bytes) {
    const int result = HostGetFile(archive, entry, const_cast<LPSTR>(destination.c_str()), 0, seen, form);
    bytes->clear();
    if (result != 0) return result;
    if (!ReadWholeFile(written.c_str(), bytes)) Fail(std::string(form) + ": no file " + written);
    std::remove(written.c_str());
    return result;
  }

  int Host(const char* archive, const char* folder) {
#if defined(_WIN32)
    _mkdir(folder);
#else
    mkdir(folder, 0777);
#endif
    HLOCAL table = nullptr;
    const int listed = plugin_.getArchiveInfo(const_cast<LPSTR>(archive), 0, 0, &table);
    std::printf("host %s: list %d\n", archive, listed);
    if (listed != 0 || table == nullptr) {
      if (strict_) Fail("the listing failed");
      return 3;
    }
    // Every record is copied whole, the terminating one too, as hosts do;
    // read at the handle itself, as hosts that never lock it do.
    const size_t tableSize = LocalSize(table);
    if (LocalLock(table) != table) Fail("the table is not a fixed block: LocalLock gives another address");
    const uint8_t* records = static_cast<const uint8_t*>(table);
    std::vector<EntryInfo> entries;
    for (size_t i = 0;; ++i) {
      if ((i + 1) * sizeof(EntryInfo) > tableSize) {
        Fail("the table ends inside record " + std::to_string(i) + " (" + std::to_string(tableSize) + " bytes)");
        break;
      }
      EntryInfo record;
      std::memcpy(&record, records + i * sizeof(EntryInfo), sizeof(EntryInfo));
      if (record.method[0] != '\0') {
        entries.push_back(record);
        continue;
      }
      const EntryInfo zero = {};
      if (std::memcmp(&record, &zero, sizeof(record)) != 0) Fail("the terminating record is not all zero");
      break;
    }
    LocalUnlock(table);
    LocalFree(table);
    std::printf("  %u entries, table %u bytes\n", static_cast<unsigned>(entries.size()),
                static_cast<unsigned>(tableSize));

    const std::string withSeparator = std::string(folder) + kSeparator;
    for (const EntryInfo& entry : entries) {
      const std::string inFolder = withSeparator + entry.filename;
      Percentages seen[4];
      std::vector<uint8_t> bytes[3];
      int results[4];
      results[0] = HostToFile(archive, entry, withSeparator, inFolder, &seen[0], "folder/", &bytes[0]);
      results[1] = HostToFile(archive, entry, folder, inFolder, &seen[1], "folder", &bytes[1]);
      results[2] = HostToFile(archive, entry, "entry.out", "entry.out", &seen[2], "file", &bytes[2]);
      HLOCAL block = nullptr;
      results[3] = HostGetFile(archive, entry, reinterpret_cast<LPSTR>(&block), kMemoryOutput, &seen[3], "memory");
      std::vector<uint8_t> memory;
      size_t blockSize = 0;
      if (block != nullptr) {
        // Sized by LocalSize and read at the handle, as the file is written from it.
        blockSize = LocalSize(block);
        const uint8_t* data = static_cast<const uint8_t*>(block);
        memory.assign(data, data + (blockSize < entry.filesize ? blockSize : entry.filesize));
        if (LocalLock(block) != block) Fail("a memory block is not fixed: LocalLock gives another address");
        LocalUnlock(block);
        if (LocalFree(block) != nullptr) Fail("LocalFree did not free a memory block");
      }
      // Stopped at its first progress call, an extraction to a file leaves none.
      Percentages stopped;
      stopped.stopAt = 0;
      const int stopResult =
          plugin_.getFile(const_cast<LPSTR>(archive), static_cast<SpiInt>(entry.position),
                          const_cast<LPSTR>("stopped.out"), 0, OnHostProgress, reinterpret_cast<SpiInt>(&stopped));
      if (FileExists("stopped.out")) {
        Fail(std::string("a stopped extraction left its file (result ") + std::to_string(stopResult) + ")");
        std::remove("stopped.out");
      }
      const std::string name = Escape(entry.path, kEntryNameField) + Escape(entry.filename, kEntryNameField);
      std::printf("  %s: folder/ %d, folder %d, file %d, memory %d, stopped %d; %u bytes, fnv1a %08X; progress %u calls\n",
                  name.c_str(), results[0], results[1], results[2], results[3], stopResult,
                  static_cast<unsigned>(bytes[2].size()), Fnv1a(bytes[2].data(), bytes[2].size()),
                  seen[2].calls);
      // A folder refuses names that would leave it (6), a file path takes any.
      if (results[0] != results[1] || bytes[0] != bytes[1]) Fail(name + ": the two folder forms differ");
      if (results[0] == 0 && (results[2] != 0 || bytes[0] != bytes[2])) {
        Fail(name + ": the folder and the file form differ");
      }
      if (results[3] == 0 && blockSize != entry.filesize) {
        Fail(name + ": a memory block of " + std::to_string(blockSize) + " bytes");
      }
      if (results[3] == 0 && results[2] == 0 && bytes[2].size() == entry.filesize && memory != bytes[2]) {
        Fail(name + ": memory and file hold different bytes");
      }
      if (strict_ && (results[0] != 0 || results[1] != 0 || results[2] != 0 || results[3] != 0 ||
                      bytes[2].size() != entry.filesize)) {
        Fail(name + ": not extracted whole in every form");
      }
    }
    return 3;
  }

  int Info() {
    for (int index = 0;; ++index) {
      char buffer[1024];
      const int n = plugin_.getPluginInfo(index, buffer, sizeof(buffer));
      if (n == 0) break;
      std::printf("info %d (%d): %s\n", index, n, Escape(buffer, sizeof(buffer)).c_str());
    }
    return 1;
  }

  int InfoCut(int index, int length) {
    std::vector<char> buffer(length > 0 ? length + 1 : 1, '#');
    const int n = plugin_.getPluginInfo(index, buffer.data(), length);
    std::printf("info-cut %d %d: %d", index, length, n);
    for (int i = 0; i < n; ++i) std::printf(" %02X", static_cast<unsigned char>(buffer[i]));
    std::printf("%s\n", buffer[n > 0 ? n : 0] == '#' ? " (untouched after)" : " (written after!)");
    return 3;
  }

  int Supported(const char* archive) {
    int byHandle = -1;
    const HANDLE file =
        CreateFileA(archive, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      byHandle = plugin_.isSupported(const_cast<LPSTR>(archive), reinterpret_cast<SpiWord>(file));
      CloseHandle(file);
    }
    std::vector<uint8_t> image;
    int byMemory = -1;
    if (ReadWholeFile(archive, &image)) {
      if (image.size() < kMinImageSize) image.resize(kMinImageSize);
      byMemory = plugin_.isSupported(const_cast<LPSTR>(archive), reinterpret_cast<SpiWord>(image.data()));
    }
    std::printf("supported %s: handle=%d memory=%d\n", archive, byHandle, byMemory);
    return 2;
  }

  int List(const char* archive, const char* how) {
    Source source;
    if (!OpenSource(archive, how, &source)) return 0;
    HLOCAL table = nullptr;
    const int result = plugin_.getArchiveInfo(source.text, source.length, source.mode, &table);
    std::printf("list %s %s: %d\n", archive, how, result);
    if (result != 0 || table == nullptr) return 3;
    const EntryInfo* entries = static_cast<const EntryInfo*>(LocalLock(table));
    for (size_t i = 0; entries[i].method[0] != '\0'; ++i) PrintEntry(entries[i]);
    LocalUnlock(table);
    LocalFree(table);
    return 3;
  }

  int Find(const char* archive, const char* how, const char* name, const char* letterCase) {
    Source source;
    if (!OpenSource(archive, how, &source)) return 0;
    EntryInfo entry;
    std::memset(&entry, 0, sizeof(entry));
    const unsigned flags = source.mode | (std::strcmp(letterCase, "nocase") == 0 ? kIgnoreCase : 0);
    const int result = plugin_.getFileInfo(source.text, source.length, const_cast<LPSTR>(name), flags, &entry);
    std::printf("find %s %s \"%s\" %s: %d\n", archive, how, Escape(name, 400).c_str(), letterCase, result);
    if (result == 0) PrintEntry(entry);
    return 5;
  }

  int Extract(const char* archive, const char* name, const char* out, const char* how) {
    EntryInfo entry;
    std::memset(&entry, 0, sizeof(entry));
    int result = plugin_.getFileInfo(const_cast<LPSTR>(archive), 0, const_cast<LPSTR>(name), 0, &entry);
    std::printf("extract %s \"%s\" %s: lookup %d\n", archive, Escape(name, 400).c_str(), how, result);
    if (result != 0) return 5;
    progress_.calls = 0;
    const bool memory = std::strcmp(how, "memory") == 0;
    HLOCAL block = reinterpret_cast<HLOCAL>(&progress_);  // must be replaced by null or the block
    LPSTR destination = memory ? reinterpret_cast<LPSTR>(&block) : const_cast<LPSTR>(out);
    result = plugin_.getFile(const_cast<LPSTR>(archive), static_cast<SpiInt>(entry.position), destination,
                             memory ? kMemoryOutput : 0, useCallback_ ? OnProgress : nullptr,
                             reinterpret_cast<SpiInt>(&progress_));
    std::printf("  result %d\n", result);
    if (!memory) return 5;
    if (block == nullptr) {
      std::printf("  handle null\n");
    } else if (block == reinterpret_cast<HLOCAL>(&progress_)) {
      std::printf("  handle not set\n");
    } else {
      const uint8_t* data = static_cast<const uint8_t*>(LocalLock(block));
      // The block holds exactly filesize bytes (0 for an empty entry); saving
      // them lets the run compare them.
      std::printf("  block %u bytes, fnv1a %08X\n", static_cast<unsigned>(LocalSize(block)),
                  Fnv1a(data, entry.filesize));
      WriteWholeFile(out, data, entry.filesize);
      LocalUnlock(block);
      LocalFree(block);
    }
    return 5;
  }

  int RawGetFile(const char* archive, const char* position, const char* flagsText) {
    const unsigned flags = static_cast<unsigned>(std::strtoul(flagsText, nullptr, 0));
    HLOCAL block = nullptr;
    char out[] = "getfile.out";
    LPSTR destination = ((flags >> 8) & 7) == 1 ? reinterpret_cast<LPSTR>(&block) : out;
    const int result = plugin_.getFile(const_cast<LPSTR>(archive), static_cast<SpiInt>(std::atol(position)),
                                       destination, flags, nullptr, 0);
    std::printf("getfile %s %s %s: %d\n", archive, position, flagsText, result);
    if (block != nullptr) LocalFree(block);
    return 4;
  }

  Plugin plugin_;
  Progress progress_ = {-1, 0};
  bool useCallback_ = true;
  bool strict_ = true;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as the native run
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: susie_host <plug-in> <command>...\n");
    return 2;
  }
  void* library = LoadPlugin(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  Plugin plugin;
  plugin.getPluginInfo = reinterpret_cast<GetPluginInfoFn>(FindExport(library, "GetPluginInfo"));
  plugin.isSupported = reinterpret_cast<IsSupportedFn>(FindExport(library, "IsSupported"));
  plugin.getArchiveInfo = reinterpret_cast<GetArchiveInfoFn>(FindExport(library, "GetArchiveInfo"));
  plugin.getFileInfo = reinterpret_cast<GetFileInfoFn>(FindExport(library, "GetFileInfo"));
  plugin.getFile = reinterpret_cast<GetFileFn>(FindExport(library, "GetFile"));
  if (!plugin.getPluginInfo || !plugin.isSupported || !plugin.getArchiveInfo || !plugin.getFileInfo ||
      !plugin.getFile) {
    std::fprintf(stderr, "%s lacks a Susie export\n", argv[1]);
    return 1;
  }
  Session session(plugin);
  for (int i = 2; i < argc;) {
    const int used = session.Run(argv + i, argc - i);
    if (used == 0) {
      std::fprintf(stderr, "bad command at \"%s\"\n", argv[i]);
      return 2;
    }
    i += used;
    std::fflush(stdout);
  }
  return session.failed() ? 1 : 0;
}
