// The walk of the folders given (its symbolic-link rules) and the index of
// the --from archive.
#include "cli/create_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "cli/report.h"
#include "spi/archive_formats.h"

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

namespace {

// The walk of CollectInputs, one path given at a time.
class Scanner {
 public:
  explicit Scanner(std::vector<Input>* inputs) : inputs_(inputs) {}

  bool Add(const std::string& given) {
    struct stat info;
    if (stat(given.c_str(), &info) != 0) return Fail(given, strerror(errno));
    if (S_ISDIR(info.st_mode)) {
      char* real = realpath(given.c_str(), nullptr);
      if (real == nullptr) return Fail(given, strerror(errno));
      root_ = real;
      free(real);
      std::set<std::pair<dev_t, ino_t>> open{{info.st_dev, info.st_ino}};
      Walk(given, "", &open);
      return ok_;
    }
    if (!S_ISREG(info.st_mode))
      return Fail(given, "a special file (device, FIFO or socket): only files and folders are packed");
    const size_t slash = given.find_last_of('/');
    AddFile(given, slash == std::string::npos ? given : given.substr(slash + 1), info);
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  bool Fail(const std::string& file, const std::string& why) {
    Complain(file, why);
    ok_ = false;
    return false;
  }

  void AddFile(const std::string& path, const std::string& relative, const struct stat& info) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(path, std::string("cannot read it: ") + strerror(errno));
      return;
    }
    close(fd);
    inputs_->push_back({path, relative, info, ""});
  }

  // `open` holds the folders being walked, so that a link back up is refused.
  void Walk(const std::string& folder, const std::string& relative, std::set<std::pair<dev_t, ino_t>>* open) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      Fail(folder, std::string("cannot read the folder: ") + strerror(errno));
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      const std::string inner = relative.empty() ? name : relative + "/" + name;
      struct stat info;
      if (lstat(path.c_str(), &info) != 0) {
        Fail(path, strerror(errno));
        continue;
      }
      if (S_ISLNK(info.st_mode)) {
        // Followed only where it stays inside the folder given.
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
          Fail(path, std::string("a symbolic link that leads nowhere: ") + strerror(errno));
          continue;
        }
        const std::string target = real;
        free(real);
        if (target != root_ && target.compare(0, root_.size() + 1, root_ + "/") != 0) {
          Fail(path,
               "a symbolic link to " + target + ", outside " + root_ + ": links are followed only inside the folder");
          continue;
        }
        if (stat(path.c_str(), &info) != 0) {
          Fail(path, strerror(errno));
          continue;
        }
      }
      if (S_ISDIR(info.st_mode)) {
        if (!open->emplace(info.st_dev, info.st_ino).second) {
          Fail(path, "a symbolic link to a folder that contains it");
          continue;
        }
        Walk(path, inner, open);
        open->erase({info.st_dev, info.st_ino});
      } else if (S_ISREG(info.st_mode)) {
        AddFile(path, inner, info);
      } else {
        Fail(path, "a special file (device, FIFO or socket): only files and folders are packed");
      }
    }
  }

  std::vector<Input>* inputs_;
  std::string root_;
  bool ok_ = true;
};

}  // namespace

bool CollectInputs(const std::vector<std::string>& given, std::vector<Input>* inputs) {
  Scanner scanner(inputs);
  for (const std::string& path : given) scanner.Add(path);
  return scanner.ok();
}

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
        const NsaStoredRecord record = LastNsaRecord(source.get());
        if (record.typeCode == 0 || record.typeCode == 1 || record.typeCode == 2 || record.typeCode == 4) {
          kept->push_back({name, record.typeCode, entry.compsize, record.unpackedSize, record.dataOffset});
        } else {
          // A type code that names no method is read as stored bytes; it is written so.
          kept->push_back({name, kNsaTypeStored, entry.compsize, entry.compsize, record.dataOffset});
        }
      } else if (entry.timestamp == kPakFlagStored || entry.filesize == 0) {
        kept->push_back({name, kPakFlagStored, entry.filesize, entry.filesize, entry.crc});
      } else {
        kept->push_back({name, entry.timestamp, entry.compsize, entry.filesize, entry.crc});
      }
    }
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
