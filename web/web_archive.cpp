// The archive half of the page's module: an archive opened by path through
// the three archive formats, recognised by content; its entry table; one
// entry at a time extracted to memory. Memory extractions keep the formats'
// bounds (no block above 1 GiB, sizes checked against what the archive's
// bytes can produce), so a hostile archive cannot exhaust the tab.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>

#include "spi/archive_formats.h"

namespace {

struct WebArchive {
  const KnownArchiveFormat* format;
  HLOCAL table;
  const EntryInfo* records;
  uint32_t count;
  ArchiveSource* source;  // opened at the first extraction, kept for the next
  HLOCAL extracted;       // the last extraction, until the next or the close
  const uint8_t* extractedData;
  char method[9];
};

int lastResult = kSpiOk;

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
// result code of the first format that found it damaged.
EMSCRIPTEN_KEEPALIVE WebArchive* qv_archive_open(const char* path) {
  int firstError = kSpiNotArchive;
  for (const KnownArchiveFormat& known : kArchiveFormats) {
    HLOCAL table = nullptr;
    const int result = FrameGetArchiveInfo(known.format, path, 0, 0, &table);
    if (result != kSpiOk) {
      // What one format finds damaged may still be an archive of a later one.
      if (firstError == kSpiNotArchive) firstError = result;
      continue;
    }
    WebArchive* archive =
        static_cast<WebArchive*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WebArchive)));
    const EntryInfo* records = static_cast<const EntryInfo*>(LocalLock(table));
    if (archive == nullptr || records == nullptr) {
      if (archive != nullptr) HeapFree(GetProcessHeap(), 0, archive);
      LocalFree(table);
      lastResult = kSpiNoMemory;
      return nullptr;
    }
    archive->format = &known;
    archive->table = table;
    archive->records = records;
    while (records[archive->count].method[0] != '\0') ++archive->count;
    lastResult = kSpiOk;
    return archive;
  }
  lastResult = firstError;
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE int qv_archive_result() { return lastResult; }

EMSCRIPTEN_KEEPALIVE void qv_archive_close(WebArchive* archive) {
  if (archive == nullptr) return;
  ReleaseExtracted(archive);
  if (archive->source != nullptr) {
    CloseArchive(archive->format->format, archive->source);
    HeapFree(GetProcessHeap(), 0, archive->source);
  }
  LocalUnlock(archive->table);
  LocalFree(archive->table);
  HeapFree(GetProcessHeap(), 0, archive);
}

EMSCRIPTEN_KEEPALIVE const char* qv_archive_format(const WebArchive* archive) { return archive->format->name; }
EMSCRIPTEN_KEEPALIVE uint32_t qv_archive_count(const WebArchive* archive) { return archive->count; }

// The entry's name in the archive's own code page: its directory part, then its file part.
EMSCRIPTEN_KEEPALIVE const char* qv_entry_path(const WebArchive* archive, uint32_t i) {
  return archive->records[i].path;
}
EMSCRIPTEN_KEEPALIVE const char* qv_entry_filename(const WebArchive* archive, uint32_t i) {
  return archive->records[i].filename;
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
EMSCRIPTEN_KEEPALIVE int qv_entry_extract(WebArchive* archive, const char* path, uint32_t i) {
  ReleaseExtracted(archive);
  if (i >= archive->count) return kSpiNotFound;
  if (archive->source == nullptr) {
    ArchiveSource* source =
        static_cast<ArchiveSource*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ArchiveSource)));
    if (source == nullptr) return kSpiNoMemory;
    const int opened = OpenArchive(archive->format->format, path, 0, kSpiFile, source);
    if (opened != kSpiOk) {
      CloseArchive(archive->format->format, source);
      HeapFree(GetProcessHeap(), 0, source);
      return opened;
    }
    archive->source = source;
  }
  HLOCAL block = nullptr;
  const int result = ExtractFromArchive(archive->format->format, archive->source, archive->records[i].position,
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

}  // extern "C"
