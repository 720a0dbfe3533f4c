// The archive half of the page's module: an archive opened by path through
// the archive formats, recognised by content; its entries with their
// whole names; one entry at a time extracted to memory. Memory extractions
// keep the formats' bounds (no block above 1 GiB, sizes checked against what
// the archive's bytes can produce), so a hostile archive cannot exhaust the tab.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "spi/archive_formats.h"
#include "spi/entry_paths.h"

namespace {

struct WebArchive {
  const KnownArchiveFormat* format = nullptr;
  ArchiveSource source = {};  // open from the listing to the close
  HLOCAL table = nullptr;
  const EntryInfo* records = nullptr;
  uint32_t count = 0;
  // Every entry's whole name in the archive's code page: the host's record
  // may hold it cut.
  std::vector<std::string> names;
  HLOCAL extracted = nullptr;  // the last extraction, until the next or the close
  const uint8_t* extractedData = nullptr;
  char method[9] = {};
};

int lastResult = kSpiOk;
std::string safePath;  // the last qv_safe_path answer, and why it is empty
std::string safePathWhy;

void KeepName(void* user, uint32_t entry, const char* name) {
  if (entry == kLeftOutEntry) return;  // the page says the archive is damaged
  std::vector<std::string>* names = static_cast<std::vector<std::string>*>(user);
  if (names->size() <= entry) names->resize(entry + 1);
  (*names)[entry] = name;
}

void ReleaseExtracted(WebArchive* archive) {
  if (archive->extracted != nullptr) {
    LocalUnlock(archive->extracted);
    LocalFree(archive->extracted);
    archive->extracted = nullptr;
    archive->extractedData = nullptr;
  }
}

}  // namespace

extern "C" {

// Lists the archive at `path` with the first format that takes it, or null;
// qv_archive_result then tells why: 2 when no format recognises it, else the
// result code of the first format that found it damaged. A damaged index
// lists its intact entries, as `quorvane archive` does (qv_archive_damaged).
EMSCRIPTEN_KEEPALIVE WebArchive* qv_archive_open(const char* path) {
  WebArchive* archive = new (std::nothrow) WebArchive;
  if (archive == nullptr) {
    lastResult = kSpiNoMemory;
    return nullptr;
  }
  int firstError = kSpiNotArchive;
  for (const KnownArchiveFormat& known : kArchiveFormats) {
    archive->source = {};
    archive->names.clear();
    int result = OpenArchiveToSalvage(known.format, path, 0, kSpiFile, &archive->source);
    if (result == kSpiOk) result = ListArchive(known.format, &archive->source, &archive->table, KeepName, &archive->names);
    if (result == kSpiOk) {
      archive->records = static_cast<const EntryInfo*>(LocalLock(archive->table));
      if (archive->records == nullptr) {
        LocalFree(archive->table);
        result = kSpiLockFailed;
      }
    }
    if (result != kSpiOk) {
      CloseArchive(known.format, &archive->source);
      // What one format finds damaged may still be an archive of a later one.
      if (firstError == kSpiNotArchive) firstError = result;
      continue;
    }
    archive->format = &known;
    while (archive->records[archive->count].method[0] != '\0') ++archive->count;
    archive->names.resize(archive->count);
    for (uint32_t i = 0; i < archive->count; ++i) {
      if (archive->names[i].empty()) {
        archive->names[i] = std::string(archive->records[i].path) + archive->records[i].filename;
      }
    }
    lastResult = kSpiOk;
    return archive;
  }
  delete archive;
  lastResult = firstError;
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE int qv_archive_result() { return lastResult; }
EMSCRIPTEN_KEEPALIVE int qv_archive_damaged(const WebArchive* archive) { return archive->source.indexDamaged != 0; }

EMSCRIPTEN_KEEPALIVE void qv_archive_close(WebArchive* archive) {
  if (archive == nullptr) return;
  ReleaseExtracted(archive);
  CloseArchive(archive->format->format, &archive->source);
  LocalUnlock(archive->table);
  LocalFree(archive->table);
  delete archive;
}

EMSCRIPTEN_KEEPALIVE const char* qv_archive_format(const WebArchive* archive) { return archive->format->name; }
EMSCRIPTEN_KEEPALIVE uint32_t qv_archive_count(const WebArchive* archive) { return archive->count; }

// The entry's whole name in the archive's own code page.
EMSCRIPTEN_KEEPALIVE const char* qv_entry_name(const WebArchive* archive, uint32_t i) {
  return archive->names[i].c_str();
}

// The method's name (its field is 8 bytes, not always terminated); valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* qv_entry_method(WebArchive* archive, uint32_t i) {
  memcpy(archive->method, archive->records[i].method, 8);
  archive->method[8] = '\0';
  return archive->method;
}

EMSCRIPTEN_KEEPALIVE uint32_t qv_entry_packed_size(const WebArchive* archive, uint32_t i) {
  return archive->records[i].compsize;
}
EMSCRIPTEN_KEEPALIVE uint32_t qv_entry_size(const WebArchive* archive, uint32_t i) {
  return archive->records[i].filesize;
}

// Extracts entry i to memory: the result code, and on success its bytes at
// qv_extracted_data, exactly the entry's size, until the next extraction.
EMSCRIPTEN_KEEPALIVE int qv_entry_extract(WebArchive* archive, uint32_t i) {
  ReleaseExtracted(archive);
  if (i >= archive->count) return kSpiNotFound;
  HLOCAL block = nullptr;
  const int result = ExtractFromArchive(archive->format->format, &archive->source, archive->records[i].position,
                                        reinterpret_cast<char*>(&block), kSpiMemory, nullptr, 0);
  if (result != kSpiOk) return result;
  archive->extracted = block;
  archive->extractedData = static_cast<const uint8_t*>(LocalLock(block));
  if (archive->extractedData == nullptr) {
    LocalFree(block);
    archive->extracted = nullptr;
    return kSpiLockFailed;
  }
  return kSpiOk;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* qv_extracted_data(const WebArchive* archive) { return archive->extractedData; }

// The path inside a ZIP of an entry named `name` (UTF-8, as shown), as
// `quorvane archive extract` decides it; empty, with qv_safe_path_why telling
// why, for a name that would leave the folder or names nothing. Valid until
// the next call.
EMSCRIPTEN_KEEPALIVE const char* qv_safe_path(const char* name) {
  safePathWhy.clear();
  safePath = SafeRelativePath(name, &safePathWhy);
  return safePath.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* qv_safe_path_why() { return safePathWhy.c_str(); }

}  // extern "C"
