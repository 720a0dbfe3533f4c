// Entry names: splitting a stored name into the host's path and filename
// fields, cutting what does not fit them, and keeping cut names unique.
#include "spi/common/entry_names.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

constexpr uint32_t kNameLimit = kEntryNameField - 1;
constexpr uint32_t kFullNameSize = 400;

// The longest start of s (of `length` bytes) of at most `limit` bytes that
// ends between characters.
uint32_t CharBoundary(const char* s, uint32_t length, uint32_t limit) {
  uint32_t i = 0;
  while (i < length) {
    const uint32_t step = IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < length ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// Writes name cut to at most `limit` bytes into out, keeping its extension:
// the stem loses its end, at a character boundary. `marker` (may be empty)
// goes between the stem and the extension.
void CutFileName(char* out, const char* name, uint32_t length, uint32_t limit, const char* marker) {
  uint32_t dot = FindExtension(name, length);
  if (dot == 0 || length - dot > kKeptExtension) dot = length;
  const uint32_t extension = length - dot;
  const uint32_t markerLength = static_cast<uint32_t>(strlen(marker));
  const uint32_t keep = CharBoundary(name, dot, limit - extension - markerLength);
  memcpy(out, name, keep);
  memcpy(out + keep, marker, markerLength);
  memcpy(out + keep + markerLength, name + dot, extension);
  out[keep + markerLength + extension] = '\0';
}

// Listed names compare with ASCII letter case folded, as a case-blind lookup
// or a Windows folder would; a double-byte character is compared as it is.
uint32_t HashFolded(const char* s, uint32_t hash) {
  for (uint32_t i = 0; s[i] != '\0'; ++i) {
    BYTE c = static_cast<BYTE>(s[i]);
    if (IsDBCSLeadByte(c) && s[i + 1] != '\0') {
      hash = (hash ^ c) * 16777619u;
      c = static_cast<BYTE>(s[++i]);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<BYTE>(c + ('a' - 'A'));
    }
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}

bool SameFolded(const char* a, const char* b) {
  for (uint32_t i = 0;; ++i) {
    BYTE x = static_cast<BYTE>(a[i]);
    BYTE y = static_cast<BYTE>(b[i]);
    if (IsDBCSLeadByte(x) && a[i + 1] != '\0') {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<BYTE>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<BYTE>(y + ('a' - 'A'));
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool SameListedName(const EntryInfo* a, const EntryInfo* b) {
  return SameFolded(a->path, b->path) && SameFolded(a->filename, b->filename);
}

// The listed names taken so far, open-addressed by their folded hash.
struct NameIndex {
  const EntryInfo* entries;
  uint32_t* slots;  // entry number + 1; 0 = free
  uint32_t mask;
};

uint32_t* FindSlot(const NameIndex* index, const EntryInfo* name) {
  uint32_t slot = HashFolded(name->filename, HashFolded(name->path, 2166136261u)) & index->mask;
  while (index->slots[slot] != 0 && !SameListedName(&index->entries[index->slots[slot] - 1], name)) {
    slot = (slot + 1) & index->mask;
  }
  return &index->slots[slot];
}

bool IsCut(const uint8_t* cut, uint32_t i) { return (cut[i >> 3] >> (i & 7)) & 1u; }

}  // namespace

void AppendName(char* out, uint32_t capacity, uint32_t* used, const char* text) {
  while (*text != '\0' && *used + 1 < capacity) out[(*used)++] = *text++;
  out[*used] = '\0';
}

bool NameMatches(const EntryInfo* entry, const char* suffix, const char* name, unsigned flags) {
  char fullName[kFullNameSize];
  uint32_t used = 0;
  fullName[0] = '\0';
  AppendName(fullName, kFullNameSize, &used, entry->path);
  AppendName(fullName, kFullNameSize, &used, entry->filename);
  AppendName(fullName, kFullNameSize, &used, suffix);
  return ((flags & kIgnoreCaseFlag) ? lstrcmpiA(fullName, name) : lstrcmpA(fullName, name)) == 0;
}

// A cut name that equals another listed name gets a marker "~N" before its
// extension, N counting up over the archive from 2 until the name is unique.
// Uncut names stay as they are, and the first of equal cut names keeps its own.
int MakeCutNamesUnique(EntryInfo* entries, uint32_t count, const uint8_t* cut) {
  uint32_t slots = 16;
  while (slots < 2u * count) slots *= 2;
  HLOCAL block = LocalAlloc(LPTR, static_cast<SIZE_T>(slots) * sizeof(uint32_t));
  if (block == nullptr) return kSpiNoMemory;
  NameIndex index = {entries, static_cast<uint32_t*>(block), slots - 1};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t* slot = FindSlot(&index, &entries[i]);
    if (!IsCut(cut, i) && *slot == 0) *slot = i + 1;
  }
  uint32_t marker = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsCut(cut, i)) continue;
    uint32_t* slot = FindSlot(&index, &entries[i]);
    if (*slot != 0) {
      char cutName[kEntryNameField];
      memcpy(cutName, entries[i].filename, sizeof(cutName));
      const uint32_t length = static_cast<uint32_t>(strlen(cutName));
      do {
        char text[16];
        wsprintfA(text, "~%u", marker++);
        CutFileName(entries[i].filename, cutName, length, kNameLimit, text);
        slot = FindSlot(&index, &entries[i]);
      } while (*slot != 0);
    }
    *slot = i + 1;
  }
  LocalFree(block);
  return kSpiOk;
}

uint32_t SplitEntryName(const char* name, int32_t length) {
  uint32_t directory = 0;
  for (int32_t i = 0; length < 0 ? name[i] != '\0' : i < length; ++i) {
    const BYTE c = static_cast<BYTE>(name[i]);
    if (IsDBCSLeadByte(c)) {
      // The trail byte may be 0x5C; it never separates. A lead byte at the very end stands alone.
      if (length < 0 ? name[i + 1] != '\0' : i + 1 < length) ++i;
    } else if (IsSeparator(static_cast<char>(c))) {
      directory = static_cast<uint32_t>(i) + 1;
    }
  }
  return directory;
}

uint32_t FindExtension(const char* name, uint32_t length) {
  uint32_t dot = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i]))) {
      if (i + 1 < length) ++i;
    } else if (name[i] == '.') {
      dot = i;
    }
  }
  return dot;
}

bool StoreEntryName(ArchiveSource* archive, EntryInfo* entry, const char* name, uint32_t length,
                    uint32_t reserve) {
  if (length > kLongestEntryName) return false;
  const uint32_t directory = SplitEntryName(name, static_cast<int32_t>(length));
  const uint32_t rest = length - directory;
  archive->nameCut = 0;
  if (directory <= kNameLimit) {
    memcpy(entry->path, name, directory);
    entry->path[directory] = '\0';
  } else {
    // Still a folder: the cut keeps the last separator.
    const uint32_t keep = CharBoundary(name, directory - 1, kNameLimit - 1);
    memcpy(entry->path, name, keep);
    entry->path[keep] = name[directory - 1];
    entry->path[keep + 1] = '\0';
    archive->nameCut = 1;
  }
  if (rest + reserve <= kNameLimit) {
    memcpy(entry->filename, name + directory, rest);
    entry->filename[rest] = '\0';
  } else {
    CutFileName(entry->filename, name + directory, rest, kNameLimit - reserve, "");
    archive->nameCut = 1;
  }
  if (archive->nameCut && archive->fullName != nullptr) {
    memcpy(archive->fullName, name, length);
    archive->fullName[length] = '\0';
  }
  return true;
}
