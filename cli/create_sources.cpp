// The walk of the folders given (its symbolic-link rules) and the index of
// the --from archive.
#include "cli/create_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "cli/report.h"
#include "spi/archive_formats.h"

namespace {

// The walk of CollectInputs, one path given at a time.
class Scanner {
 public:
  // One Scanner serves all the paths given: results are appended to the caller's vector and ok_
  // spans every Add.
  explicit Scanner(std::vector<Input>* inputs) : inputs_(inputs) {}

  bool Add(const std::string& given) {
    // StatPath and not StatLink: a link named by the user is followed, while links met inside a
    // folder have to pass the checks in Walk.
    FileFacts info;
    if (!StatPath(given, &info)) return Fail(given, strerror(errno));
    if (info.directory) {
      folder_ = given;
      // Cleared so that the first link in this folder resolves this folder's path and not that of
      // the one before.
      root_.clear();
      // Starts with the given folder itself, so a link back to the top is caught as well.
      std::set<std::pair<uint64_t, uint64_t>> open{{info.device, info.number}};
      Walk(given, "", &open);
      return ok_;
    }
    if (!info.regular) return Fail(given, "a special file (device, FIFO or socket): only files and folders are packed");
    const size_t slash = given.find_last_of(kPathSeparators);
    // A file given by itself keeps only its last part: art/a.bmp becomes a.bmp. Files below a
    // given folder keep their path relative to it.
    AddFile(given, slash == std::string::npos ? given : given.substr(slash + 1), info);
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  // Records the failure and lets the walk go on, so one run reports all the problems it meets.
  bool Fail(const std::string& file, const std::string& why) {
    Complain(file, why);
    ok_ = false;
    return false;
  }

  void AddFile(const std::string& path, const std::string& relative, const FileFacts& info) {
    // Opened only to learn now, and not halfway through packing, that a file cannot be read. It is
    // closed at once, so a large folder does not use up descriptors.
    const int fd = OpenForReading(path);
    if (fd < 0) {
      Fail(path, std::string("cannot read it: ") + strerror(errno));
      return;
    }
    CloseDescriptor(fd);
    inputs_->push_back({path, relative, info, ""});
  }

  // `open` holds the folders being walked, so that a link back up is refused.
  void Walk(const std::string& folder, const std::string& relative, std::set<std::pair<uint64_t, uint64_t>>* open) {
    std::vector<std::string> names;
    if (!ListFolder(folder, &names)) {
      Fail(folder, std::string("cannot read the folder: ") + strerror(errno));
      return;
    }
    // The order in which a file system lists names varies; sorting gives the same inputs in the
    // same order on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      // Always joined with /, the separator that NameEncoder::Encode splits at.
      const std::string inner = relative.empty() ? name : relative + "/" + name;
      FileFacts info;
      if (!StatLink(path, &info)) {
        Fail(path, strerror(errno));
        continue;
      }
      if (info.link) {
        // Followed only where it stays inside the folder given.
        std::string target;
        if (root_.empty() && !RealPath(folder_, &root_)) {
          Fail(folder_, strerror(errno));
          continue;
        }
        if (!RealPath(path, &target)) {
          Fail(path, std::string("a symbolic link that leads nowhere: ") + strerror(errno));
          continue;
        }
        if (!Inside(target)) {
          Fail(path,
               "a symbolic link to " + target + ", outside " + root_ + ": links are followed only inside the folder");
          continue;
        }
        // Replaces the link's facts with those of its target, so the tests below treat the link as
        // the folder or file it leads to.
        if (!StatPath(path, &info)) {
          Fail(path, strerror(errno));
          continue;
        }
      }
      if (info.directory) {
        // The pair of device and file number identifies a folder under any path. If a/b/up links
        // to a, the pair of a is already in the set and the walk does not go round for ever.
        if (!open->emplace(info.device, info.number).second) {
          Fail(path, "a symbolic link to a folder that contains it");
          continue;
        }
        Walk(path, inner, open);
        // Only folders above the current one stay in the set, so a folder reached by two separate
        // paths is walked twice and not refused.
        open->erase({info.device, info.number});
      } else if (info.regular) {
        AddFile(path, inner, info);
      } else {
        Fail(path, "a special file (device, FIFO or socket): only files and folders are packed");
      }
    }
  }

  // Whether a resolved path is the folder given or below it (the folder may be "/" or a drive).
  bool Inside(const std::string& target) const {
    const size_t n = root_.size();
    if (target.compare(0, n, root_) != 0) return false;
    // A shared prefix is not enough: with root /data/art, the target /data/art2/x has 2 at index
    // 9, not a separator. A root that already ends in a separator, such as /, needs no further
    // one.
    return target.size() == n || IsPathSeparator(root_.back()) || IsPathSeparator(target[n]);
  }

  std::vector<Input>* inputs_;
  std::string folder_;  // the folder given that is being walked
  std::string root_;    // its full path, resolved at the first link (most folders have none)
  bool ok_ = true;
};

}  // namespace

// The result of each Add is ignored on purpose: the other paths are still scanned, and ok() tells
// of a failure in any of them.
bool CollectInputs(const std::vector<std::string>& given, std::vector<Input>* inputs) {
  Scanner scanner(inputs);
  for (const std::string& path : given) scanner.Add(path);
  return scanner.ok();
}

// Tries the known formats in turn, and the first that opens the file decides. A bad index after
// that is final, and kept may then already hold the entries read before it.
bool ReadKept(const std::string& path, std::vector<Kept>* kept, PackFormat* format) {
  for (const KnownArchiveFormat& known : kArchiveFormats) {
    if (known.format == &kKoepacFormat) continue;
    std::unique_ptr<ArchiveSource> source = std::make_unique<ArchiveSource>();
    int result = OpenArchive(known.format, path.c_str(), 0, 0, source.get());
    if (result != kSpiOk) {
      CloseArchive(known.format, source.get());
      continue;
    }
    const bool nscripter = known.format == &kNscripterFormat;
    // Both come through one reader, so the record's layout decides the format; 0 is SAR.
    if (nscripter) *format = LastNsaRecord(source.get()).layout == 0 ? PackFormat::kSar : PackFormat::kNsa;
    if (!nscripter) *format = PackFormat::kPak;
    std::vector<char> fullName(2 * (kLongestEntryName + 16));
    source->fullName = fullName.data();
    uint32_t position = source->indexStart;
    for (uint32_t i = 0; i < source->entryCount && result == kSpiOk; ++i) {
      EntryInfo entry;
      memset(&entry, 0, sizeof(entry));
      uint32_t length = 0;
      source->nameCut = 0;
      result = known.format->ReadEntry(source.get(), position, i, &entry, &length);
      if (result != kSpiOk) break;
      position += length;
      const std::string name =
          source->nameCut ? std::string(fullName.data()) : std::string(entry.path) + entry.filename;
      if (nscripter) {
        // Describes the record that ReadEntry has just read, so it has to be fetched before the
        // next call.
        const NsaStoredRecord record = LastNsaRecord(source.get());
        if (record.typeCode == 0 || record.typeCode == 1 || record.typeCode == 2 || record.typeCode == 4) {
          kept->push_back({name, record.typeCode, entry.compsize, record.unpackedSize, record.dataOffset});
        } else {
          // A type code that names no method is read as stored bytes; it is written so.
          kept->push_back({name, kNsaTypeStored, entry.compsize, entry.compsize, record.dataOffset});
        }
      } else if (entry.timestamp == kPakFlagStored || entry.filesize == 0) {
        // For PAK, timestamp carries the method and crc the offset of the data. A stored or empty
        // entry uses filesize for both sizes and leaves compsize aside.
        kept->push_back({name, kPakFlagStored, entry.filesize, entry.filesize, entry.crc});
      } else {
        kept->push_back({name, entry.timestamp, entry.compsize, entry.filesize, entry.crc});
      }
    }
    // Closed before result is looked at, so both outcomes release the source.
    CloseArchive(known.format, source.get());
    if (result != kSpiOk) {
      Complain(path, "cannot read its index (a damaged archive?)");
      return false;
    }
    return true;
  }
  Complain(path, "not an archive that create repacks (NSA, SAR, PAK or PCK)");
  return false;
}
