// Reading an archive's entry table through the archive formats' own modules.
#include "cli/archive_listing.h"

#include <cstring>
#include <memory>

#include "spi/common/archive_frame.h"

// Only the I/O text depends on `extracting`, since an extraction also writes output that can fail.
// Codes with no case of their own keep their number in the message.
std::string ResultText(int result, bool extracting) {
  switch (result) {
    case kSpiNotArchive: return "its compression method cannot be extracted";
    case kSpiNoMemory: return "out of memory";
    case kSpiIoError:
      return extracting ? "cannot read the archive or write the entry, or the entry's data end early"
                        : "cannot read it, or its data end early (a damaged archive?)";
    default: return "failed (code " + std::to_string(result) + ")";
  }
}

// Commas go in from the right, so the digits still to be split keep their positions: 1234567 gets
// one at 4, then one at 1, giving 1,234,567. Stopping at three digits keeps 123 from getting a
// leading comma.
std::string Bytes(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string ArchiveEndsInside(const Entry& entry) {
  return "the archive ends " + Bytes(entry.present) + " bytes into its data, of " + Bytes(entry.packedSize) +
         " stored bytes";
}

namespace {

// The host's record may hold a name cut; the listing hands each one over
// whole, and names the records it leaves out.
struct FullNames {
  std::vector<std::string> listed;
  std::vector<std::string> leftOut;
};

// Callback for ListArchive; `user` is the FullNames of the format being tried.
void KeepFullName(void* user, uint32_t entry, const char* name) {
  FullNames* names = static_cast<FullNames*>(user);
  if (entry == kLeftOutEntry) {
    names->leftOut.push_back(name);
    return;
  }
  // Grows the list to reach the index, so entry 3 on an empty list makes four slots, the first
  // three empty.
  if (names->listed.size() <= entry) names->listed.resize(entry + 1);
  names->listed[entry] = name;
}

}  // namespace

// Entries are appended and nothing is cleared, and the damage message counts the whole vector, so
// pass an empty listing.
bool ReadListing(const std::string& path, NameConverter* names, Listing* listing, Report* report) {
  if (!CheckInputFile(path, report)) return false;
  const std::string readable = ReadablePath(path);
  // Doubles as "no other failure seen yet": the first result that differs replaces it, and later
  // ones do not.
  int firstError = kSpiNotArchive;
  for (const KnownArchiveFormat& known : kArchiveFormats) {  // in the order they are tried
    HLOCAL table = nullptr;
    FullNames fullNames;
    std::unique_ptr<ArchiveSource> source = std::make_unique<ArchiveSource>();
    int result = OpenArchiveToSalvage(known.format, readable.c_str(), 0, 0, source.get());
    if (result == kSpiOk) result = ListArchive(known.format, source.get(), &table, KeepFullName, &fullNames);
    if (result != kSpiOk) {
      // The source is closed even when opening it failed; the next format starts with a new one.
      CloseArchive(known.format, source.get());
      // What one format finds damaged may still be an archive of a later one.
      if (firstError == kSpiNotArchive) firstError = result;
      continue;
    }
    const EntryInfo* records = static_cast<const EntryInfo*>(LocalLock(table));
    // The table carries no count here: a record with an empty method ends it.
    for (size_t i = 0; records[i].method[0] != '\0'; ++i) {
      const EntryInfo* r = &records[i];
      const std::string raw =
          i < fullNames.listed.size() ? fullNames.listed[i] : std::string(r->path) + r->filename;
      uint32_t offset = 0;
      uint32_t present = r->compsize;
      // An entry whose data cannot be located counts as having no bytes present, so it is still
      // listed, with a warning if its packed size is not zero.
      if (EntryDataPresent(known.format, source.get(), r->position, &offset, &present) != kSpiOk) present = 0;
      // The method is read up to 8 bytes, so a name that fills them needs no terminator.
      listing->entries.push_back({DisplayName(names->ToUtf8(raw)), std::string(r->method, strnlen(r->method, 8)),
                                  r->position, r->compsize, r->filesize, present});
      if (present < r->compsize) {
        report->Warn(path + ": " + ShownName(listing->entries.back().name), ArchiveEndsInside(listing->entries.back()));
      }
    }
    // By now the entries hold their own strings and EntryDataPresent has had its last use of the
    // source, so both can go.
    LocalUnlock(table);
    LocalFree(table);
    CloseArchive(known.format, source.get());
    listing->format = &known;
    // One line per record left out.
    for (const std::string& raw : fullNames.leftOut) {
      report->Error(path + ": " + ShownName(DisplayName(names->ToUtf8(raw))),
                    "left out: its record points outside the archive");
    }
    if (source->indexDamaged) {
      listing->damaged = true;
      // Zero dropped records selects the other wording, about index and head. One dropped with
      // three entries listed reads "1 index record is cut or points outside the archive; only the
      // entries of its 3 whole records are used".
      const uint32_t dropped = source->droppedRecords;
      report->Error(path, std::string("damaged archive: ") +
                              (dropped != 0 ? std::to_string(dropped) +
                                                  (dropped == 1 ? " index record is cut or points"
                                                                : " index records are cut or point") +
                                                  " outside the archive"
                                            : "its index does not agree with its head") +
                              "; only the entries of its " + std::to_string(listing->entries.size()) + " whole " +
                              (listing->entries.size() == 1 ? "record are" : "records are") + " used");
    }
    // Damage, left-out records and short data are reported but still count as success; callers
    // tell a damaged index by `listing->damaged`.
    return true;
  }
  if (firstError == kSpiNotArchive) {
    report->Error(path, "not a recognised archive (NSA, SAR, PAK, PCK, KOE, NWK or OVK)");
  } else {
    report->Error(path, ResultText(firstError));
  }
  return false;
}
