// `archive create`: every name and limit is checked before anything is
// written; the entries' data go to an unnamed spool file as they are packed,
// and the archive (index, then the spooled data) is written under a
// temporary name, read back through the format's reader and only then
// renamed into place.
#include "cli/archive_create.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "cli/archive_writer.h"
#include "cli/entry_names.h"
#include "cli/pending_file.h"
#include "cli/report.h"
#include "spi/archive_formats.h"

namespace {

constexpr uint64_t kFourGiB = 1ull << 32;
constexpr size_t kCopyPiece = 1 << 20;

enum class Compress { kNone, kLzss, kNbz, kDeflate, kAuto };

const char* FormatName(PackFormat format) {
  return format == PackFormat::kNsa ? "NSA" : format == PackFormat::kSar ? "SAR" : "PAK";
}

// One line on stderr naming the file.
void Complain(const std::string& file, const std::string& why) {
  fprintf(stderr, "quorvane: %s: %s\n", file.c_str(), why.c_str());
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file to pack.
struct Input {
  std::string path;      // as opened
  std::string relative;  // UTF-8, '/' between folders: its name in the archive before conversion
  struct stat info;
  std::string name;  // in the archive's code page, '\' between folders
};

// An entry of the --from archive, kept as it is stored.
struct Kept {
  std::string name;
  uint32_t method;
  uint32_t storedSize;
  uint32_t unpackedSize;
  uint32_t dataOffset;
};

// What goes into the archive, in index order: an input or a kept entry.
struct Slot {
  int input;  // index into the inputs, or -1
  int kept;   // index into the kept entries, or -1
};

// Collects the files below the given folders and the files given, refusing
// what cannot be packed. Every problem is reported; false if there was any.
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

// UTF-8 names to the archive's code page, one folder part at a time, so that
// a trail byte 0x5C inside a character never meets the separator logic.
class NameEncoder {
 public:
  ~NameEncoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  bool Open(const std::string& encoding) {
    cd_ = iconv_open(encoding.c_str(), "UTF-8");
    return cd_ != reinterpret_cast<iconv_t>(-1);
  }
  // The name, or empty with `why` set.
  std::string Encode(const std::string& relative, const std::string& encoding, std::string* why) {
    std::string out;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t end = relative.find('/', start);
      if (end == std::string::npos) end = relative.size();
      const std::string part = relative.substr(start, end - start);
      if (part.find_first_of("\\:") != std::string::npos) {
        *why = "its name holds \\ or :, which the readers take as a folder separator";
        return "";
      }
      for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F) {
          *why = "its name holds a control character";
          return "";
        }
      }
      std::string converted;
      if (!Convert(part, &converted)) {
        *why = "its name is not UTF-8 or has a character that " + encoding + " cannot hold";
        return "";
      }
      // A character such as the yen sign may come out as 0x5C itself.
      for (size_t i = 0; i < converted.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(converted[i]);
        if (IsCp932LeadByte(byte)) {
          ++i;
        } else if (byte == '\\' || byte == '/' || byte == ':' || byte < 0x20) {
          *why = "its name holds a character that " + encoding +
                 " writes as \\, / or :, which the readers take as a "
                 "folder separator";
          return "";
        }
      }
      if (!out.empty()) out += '\\';
      out += converted;
      start = end + 1;
    }
    if (out.empty()) *why = "its name is empty in " + encoding;
    return out;
  }

 private:
  bool Convert(const std::string& text, std::string* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string input = text;
    char* in = input.data();
    size_t inLeft = input.size();
    std::string buffer(input.size() * 4 + 16, '\0');
    char* o = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return false;
    if (iconv(cd_, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return false;
    buffer.resize(buffer.size() - outLeft);
    *out = buffer;
    return true;
  }
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Why the name cannot stand in this format, or empty.
std::string NameProblem(const std::string& name, PackFormat format) {
  const uint32_t longest = format == PackFormat::kNsa   ? kNsaMaxName
                           : format == PackFormat::kSar ? kSarMaxName
                                                        : kPakMaxName;
  if (name.size() > longest) {
    return "its name takes " + std::to_string(name.size()) + " bytes; " + FormatName(format) + " names hold at most " +
           std::to_string(longest);
  }
  const uint32_t folder = SplitEntryName(name.c_str(), static_cast<int32_t>(name.size()));
  if (folder > kHostNamePart || name.size() - folder > kHostNamePart) {
    return "its folder or file part takes more than the " + std::to_string(kHostNamePart) +
           " bytes that the Susie plug-ins hand to their hosts";
  }
  if (format != PackFormat::kPak) {
    const char* file = name.c_str() + folder;
    const uint32_t dot = FindExtension(file, static_cast<uint32_t>(name.size() - folder));
    const std::string extension = dot == 0 ? "" : Lower(file + dot);
    if (extension == ".nbz" || extension == ".spb") {
      return "the readers decode an entry named *" + extension + " by its name; rename it (a .wav becomes NBZ " +
             "with --compress auto or nbz)";
    }
  }
  return "";
}

bool IsWave(const ByteVector& d) {
  return d.size() >= 12 && memcmp(d.data(), "RIFF", 4) == 0 && memcmp(d.data() + 8, "WAVE", 4) == 0;
}

bool IsBitmap(const ByteVector& d) { return d.size() >= 26 && d[0] == 'B' && d[1] == 'M'; }

// The stored bytes and method of one file's content (taken over where it is stored as it is).
bool Pack(PackFormat format, Compress compress, ByteVector&& data, ByteVector* stored, uint32_t* method) {
  *method = format == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
  if (data.empty() || compress == Compress::kNone || format == PackFormat::kSar) {
    *stored = std::move(data);
    return true;
  }
  ByteVector packed;
  if (format == PackFormat::kPak) {
    if (!EncodeZlib(data.data(), data.size(), 9, &packed)) return false;
    if (compress == Compress::kDeflate || packed.size() < data.size()) {
      *stored = std::move(packed);
      *method = kPakFlagDeflate;
    } else {
      *stored = std::move(data);
    }
    return true;
  }
  const bool nbz = compress == Compress::kNbz || (compress == Compress::kAuto && IsWave(data));
  if (nbz) {
    if (!EncodeNbz(data.data(), data.size(), &packed)) return false;
    *stored = std::move(packed);
    *method = kNsaTypeNbz;
    return true;
  }
  if (compress == Compress::kLzss || (compress == Compress::kAuto && IsBitmap(data))) {
    packed = EncodeLzss(data.data(), data.size());
    if (compress == Compress::kLzss || packed.size() < data.size()) {
      *stored = std::move(packed);
      *method = kNsaTypeLzss;
      return true;
    }
  }
  *stored = std::move(data);
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One input file read in pieces; Finish checks that it is still what the scan saw.
class InputReader {
 public:
  explicit InputReader(const Input& input) : input_(input) {}
  ~InputReader() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(std::string* why) {
    fd_ = open(input_.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat now;
    if (fd_ < 0 || fstat(fd_, &now) != 0) {
      *why = std::string("cannot read it: ") + strerror(errno);
      return false;
    }
    same_ = SameFile(now, input_.info);
    return true;
  }
  // Hands every piece to `take` (false: stop, `why` untouched); false on a read error.
  template <typename Take>
  bool Read(Take take, std::string* why) {
    std::vector<uint8_t> piece(kCopyPiece);
    for (;;) {
      const ssize_t n = read(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot read it: ") + strerror(errno);
        return false;
      }
      if (n == 0) return true;
      got_ += static_cast<uint64_t>(n);
      if (got_ > static_cast<uint64_t>(input_.info.st_size)) return true;  // grew: Finish says so
      if (!take(piece.data(), static_cast<size_t>(n))) return false;
    }
  }
  bool Finish(std::string* why) {
    struct stat after;
    if (!same_ || fstat(fd_, &after) != 0 || got_ != static_cast<uint64_t>(input_.info.st_size) ||
        after.st_size != input_.info.st_size || after.st_mtim.tv_sec != input_.info.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != input_.info.st_mtim.tv_nsec) {
      *why = "it changed while being packed; nothing was written";
      return false;
    }
    return true;
  }

 private:
  const Input& input_;
  int fd_ = -1;
  bool same_ = false;
  uint64_t got_ = 0;
};

// The first bytes of a file, which decide how `auto` packs it for NSA.
constexpr size_t kHeadBytes = 26;

// The entries of the --from archive with their stored bytes' places.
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

// Reads the written archive back through the format's reader: the same
// layout, count and entries. A difference is a fault of the writer, and the
// archive is not kept.
bool ReadsBack(const std::string& path, PackFormat format, const std::vector<PackedEntry>& entries) {
  const ArchiveFormat* reader = format == PackFormat::kPak ? &kNitroplusFormat : &kNscripterFormat;
  std::unique_ptr<ArchiveSource> source = std::make_unique<ArchiveSource>();
  int result = OpenArchive(reader, path.c_str(), 0, 0, source.get());
  bool same = result == kSpiOk && source->entryCount == entries.size();
  if (same && format != PackFormat::kPak) {
    same = (LastNsaRecord(source.get()).layout == 0) == (format == PackFormat::kSar);
  }
  std::vector<char> fullName(2 * (kLongestEntryName + 16));
  source->fullName = fullName.data();
  uint32_t position = source->indexStart;
  for (uint32_t i = 0; same && i < entries.size(); ++i) {
    EntryInfo entry;
    memset(&entry, 0, sizeof(entry));
    uint32_t length = 0;
    source->nameCut = 0;
    same = reader->ReadEntry(source.get(), position, i, &entry, &length) == kSpiOk;
    position += length;
    const std::string name = source->nameCut ? std::string(fullName.data()) : std::string(entry.path) + entry.filename;
    same = same && name == entries[i].name;
  }
  CloseArchive(reader, source.get());
  return same;
}

class Creator {
 public:
  explicit Creator(const CreateOptions& options) : options_(options) {}

  int Run() {
    const int usage = ChooseFormat();
    if (usage != 0) return usage;
    encoding_ = CanonicalEncoding(options_.encoding);
    NameEncoder encoder;
    if (!encoder.Open(encoding_)) return UsageError("unknown encoding " + encoding_ + " (iconv -l lists them)");

    Scanner scanner(&inputs_);
    for (const std::string& given : options_.inputs) scanner.Add(given);
    bool ok = scanner.ok();
    for (Input& input : inputs_) {
      std::string why;
      input.name = encoder.Encode(input.relative, encoding_, &why);
      if (why.empty()) why = NameProblem(input.name, format_);
      if (!why.empty()) {
        Complain(input.path, why);
        ok = false;
      }
    }
    if (!ok) return Refused();
    if (!PlanEntries()) return Refused();
    if (!CheckLimits() || !CheckOutput()) return Refused();
    return Write();
  }

 private:
  int Refused() {
    fprintf(stderr, "quorvane: %s: not written\n", options_.output.c_str());
    return kExitFailed;
  }

  int ChooseFormat() {
    std::string format = Lower(options_.format);
    if (!options_.from.empty()) {
      PackFormat from;
      if (!ReadKept(options_.from, &kept_, &from)) return kExitFailed;
      fromFormat_ = from;
      if (format.empty() && !EndsWith(Lower(options_.output), ".nsa") && !EndsWith(Lower(options_.output), ".sar") &&
          !EndsWith(Lower(options_.output), ".pak")) {
        format = Lower(FormatName(from));
      }
    }
    if (format.empty()) {
      const std::string out = Lower(options_.output);
      for (const char* ext : {"nsa", "sar", "pak"}) {
        if (EndsWith(out, std::string(".") + ext)) format = ext;
      }
    }
    if (format == "nsa") {
      format_ = PackFormat::kNsa;
    } else if (format == "sar") {
      format_ = PackFormat::kSar;
    } else if (format == "pak") {
      format_ = PackFormat::kPak;
    } else if (format.empty()) {
      return UsageError(options_.output + ": -f nsa, sar or pak names the format where the extension does not");
    } else {
      return UsageError("-f " + options_.format + ": the formats written are nsa, sar and pak");
    }
    const std::string c = Lower(options_.compress);
    compress_ = c == "none"      ? Compress::kNone
                : c == "lzss"    ? Compress::kLzss
                : c == "nbz"     ? Compress::kNbz
                : c == "deflate" ? Compress::kDeflate
                                 : Compress::kAuto;
    if (c != "none" && c != "lzss" && c != "nbz" && c != "deflate" && c != "auto") {
      return UsageError("--compress " + options_.compress + ": none, lzss, nbz, deflate or auto");
    }
    const bool fits = compress_ == Compress::kNone || compress_ == Compress::kAuto ||
                      (format_ == PackFormat::kNsa && (compress_ == Compress::kLzss || compress_ == Compress::kNbz)) ||
                      (format_ == PackFormat::kPak && compress_ == Compress::kDeflate);
    if (!fits) {
      return UsageError(std::string("--compress ") + c + ": " + FormatName(format_) + " archives take " +
                   (format_ == PackFormat::kNsa   ? "none, lzss, nbz or auto"
                    : format_ == PackFormat::kSar ? "only stored entries (none or auto)"
                                                  : "none, deflate or auto"));
    }
    if (!options_.from.empty()) {
      // Kept entries go in as they are stored: their method must exist in the new format.
      for (const Kept& k : kept_) {
        const bool stored = fromFormat_ == PackFormat::kPak ? k.method == kPakFlagStored : k.method == kNsaTypeStored;
        const bool sameFamily = (fromFormat_ == PackFormat::kPak) == (format_ == PackFormat::kPak);
        if (!stored && (!sameFamily || format_ == PackFormat::kSar)) {
          return UsageError(options_.from + ": its entry " + DisplayName(k.name) + " is compressed in a way that " +
                       FormatName(format_) + " archives do not hold; write " + FormatName(fromFormat_) + " (-f)");
        }
      }
    }
    return 0;
  }

  // Index order: without --from, the names in byte order (letter case
  // ignored first); with it, the archive's order, replacements in place and
  // new entries after them in the same order.
  bool PlanEntries() {
    std::vector<int> order(inputs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const std::string fa = FoldedName(inputs_[a].name), fb = FoldedName(inputs_[b].name);
      return fa != fb ? fa < fb : inputs_[a].name < inputs_[b].name;
    });
    bool ok = true;
    std::map<std::string, int> byName;  // folded name -> input
    for (int i : order) {
      const auto inserted = byName.emplace(FoldedName(inputs_[i].name), i);
      if (!inserted.second) {
        Complain(inputs_[i].path, "its name " + DisplayName(inputs_[i].relative) + " is the same as that of " +
                                      inputs_[inserted.first->second].path + " once letter case is ignored");
        ok = false;
      }
    }
    std::set<int> replacing;
    for (size_t k = 0; k < kept_.size(); ++k) {
      const auto found = byName.find(FoldedName(kept_[k].name));
      // Where the archive holds a name twice, the file replaces the first, the one the readers find.
      if (found != byName.end() && !replacing.count(found->second)) {
        // The entry keeps its name as the archive has it (letter case, separators).
        inputs_[found->second].name = kept_[k].name;
        slots_.push_back({found->second, -1});
        replacing.insert(found->second);
      } else {
        slots_.push_back({-1, static_cast<int>(k)});
      }
    }
    for (int i : order) {
      if (!replacing.count(i)) slots_.push_back({i, -1});
    }
    // A name may not also be the folder of another.
    std::set<std::string> names;
    for (const Slot& s : slots_) names.insert(FoldedName(NameOf(s)));
    for (const Slot& s : slots_) {
      const std::string name = FoldedName(NameOf(s));
      for (size_t i = 0; i < name.size(); ++i) {
        if (IsCp932LeadByte(static_cast<uint8_t>(name[i]))) {
          ++i;
        } else if (name[i] == '\\' && names.count(name.substr(0, i))) {
          Complain(s.input >= 0 ? inputs_[s.input].path : options_.from,
                   "its folder " + name.substr(0, i) + " is also the name of a file in the archive");
          ok = false;
          break;
        }
      }
    }
    // Kept names went into an archive of another format, maybe with other limits.
    const uint32_t longest = format_ == PackFormat::kNsa   ? kNsaMaxName
                             : format_ == PackFormat::kSar ? kSarMaxName
                                                           : kPakMaxName;
    for (const Slot& s : slots_) {
      if (s.kept >= 0 && kept_[s.kept].name.size() > longest) {
        Complain(options_.from, "its entry " + DisplayName(kept_[s.kept].name) + " has a name longer than the " +
                                    std::to_string(longest) + " bytes of a " + FormatName(format_) + " name");
        ok = false;
      }
    }
    if (slots_.empty()) {
      Complain(options_.output, "nothing to pack: the archive formats hold at least one file");
      ok = false;
    }
    return ok;
  }

  const std::string& NameOf(const Slot& s) const { return s.input >= 0 ? inputs_[s.input].name : kept_[s.kept].name; }

  bool CheckLimits() {
    std::vector<PackedEntry> names;
    uint64_t data = 0;
    for (const Slot& s : slots_) {
      names.push_back({NameOf(s), 0, 0, 0});
      const uint64_t size =
          s.input >= 0 ? static_cast<uint64_t>(inputs_[s.input].info.st_size) : kept_[s.kept].storedSize;
      if (size >= kFourGiB) {
        Complain(s.input >= 0 ? inputs_[s.input].path : options_.from,
                 "4 GiB or more: larger than an entry's 32-bit size");
        return false;
      }
      data += size;
    }
    const bool pak = format_ == PackFormat::kPak;
    if (!pak && slots_.size() > kNsaMaxEntries) {
      Complain(options_.output, std::to_string(slots_.size()) + " entries; " + FormatName(format_) +
                                    " archives hold at most " + std::to_string(kNsaMaxEntries));
      return false;
    }
    const uint64_t index = pak ? PakIndexSize(names) : NsaIndexSize(names, format_ == PackFormat::kNsa);
    if (!pak && index > kNsaMaxDataBase) {
      Complain(options_.output, "the index would take " + std::to_string(index) + " bytes; " + FormatName(format_) +
                                    " readers take at most " + std::to_string(kNsaMaxDataBase));
      return false;
    }
    // Compression may change the data's size; the writer checks again.
    const uint64_t total = (pak ? kPakHeadSize : index) + data;
    if (index >= kFourGiB || total >= kFourGiB) {
      Complain(options_.output, "the archive would take 4 GiB or more; its offsets hold 32 bits");
      return false;
    }
    return true;
  }

  bool CheckOutput() {
    struct stat out;
    if (stat(options_.output.c_str(), &out) != 0) return true;
    if (S_ISDIR(out.st_mode)) {
      Complain(options_.output, "a folder; -o names the archive file");
      return false;
    }
    bool input = false;
    for (const Input& i : inputs_) input = input || SameFile(i.info, out);
    struct stat from;
    if (!options_.from.empty() && stat(options_.from.c_str(), &from) == 0 && SameFile(from, out)) input = true;
    if (input) {
      Complain(options_.output, "an input of this call and is kept, even with --force; choose another -o");
      return false;
    }
    if (!options_.force) {
      Complain(options_.output, "exists; --force replaces it");
      return false;
    }
    return true;
  }

  // An unnamed file beside the output for the packed data.
  int OpenSpool() {
    const size_t slash = options_.output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : options_.output.substr(0, slash);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/.quorvane-spool-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
  }

  bool WriteFailed(const std::string& what) {
    Complain(options_.output, what + ": " + strerror(errno) + "; nothing was written");
    return false;
  }

  // Whether a file goes in as it is whatever its content: then it need not be held in memory.
  bool StoresAsItIs(const Input& input) const {
    if (input.info.st_size == 0 || format_ == PackFormat::kSar || compress_ == Compress::kNone) return true;
    if (format_ != PackFormat::kNsa || compress_ != Compress::kAuto) return false;
    ByteVector head(kHeadBytes);
    const int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : pread(fd, head.data(), head.size(), 0);
    if (fd >= 0) close(fd);
    if (n < 0) return false;  // read whole, the error is reported there
    head.resize(static_cast<size_t>(n));
    return !IsWave(head) && !IsBitmap(head);
  }

  // Adds an entry's stored bytes to the data area; false past 32-bit offsets.
  bool Account(uint64_t* total, uint64_t bytes) {
    *total += bytes;
    if (bytes < kFourGiB && *total < kFourGiB) return true;
    Complain(options_.output, "the packed entries pass 4 GiB, more than the archive's offsets hold");
    return false;
  }

  void ShowProgress(size_t done) const {
    if (!options_.quiet && isatty(STDERR_FILENO) && slots_.size() > 1) {
      fprintf(stderr, "\r%zu/%zu entries", done, slots_.size());
    }
  }

  // The entries' data into the spool, in index order.
  bool PackData(int spool, int from, std::vector<PackedEntry>* entries) {
    const uint64_t base = format_ == PackFormat::kPak ? kPakHeadSize : 0;
    uint64_t total = base;
    size_t done = 0;
    for (const Slot& s : slots_) {
      ByteVector stored;
      PackedEntry entry{NameOf(s), 0, 0, 0};
      if (s.input >= 0) {
        const Input& input = inputs_[s.input];
        InputReader reader(input);
        std::string why;
        if (!reader.Open(&why)) {
          Complain(input.path, why);
          return false;
        }
        if (StoresAsItIs(input)) {
          // Straight into the spool: a large file costs no memory.
          bool written = true;
          const bool read = reader.Read(
              [&](const uint8_t* bytes, size_t n) {
                written = WriteAll(spool, bytes, n);
                return written;
              },
              &why);
          if (!written) return WriteFailed("cannot write the packed data");
          if (!read || !reader.Finish(&why)) {
            Complain(input.path, why);
            return false;
          }
          entry.method = format_ == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
          entry.storedSize = entry.unpackedSize = static_cast<uint32_t>(input.info.st_size);
          if (!Account(&total, entry.storedSize)) return false;
          entries->push_back(entry);
          ShowProgress(++done);
          continue;
        }
        ByteVector data;
        data.reserve(static_cast<size_t>(input.info.st_size));
        if (!reader.Read(
                [&](const uint8_t* bytes, size_t n) {
                  data.insert(data.end(), bytes, bytes + n);
                  return true;
                },
                &why) ||
            !reader.Finish(&why)) {
          Complain(input.path, why);
          return false;
        }
        entry.unpackedSize = static_cast<uint32_t>(data.size());
        if (!Pack(format_, compress_, std::move(data), &stored, &entry.method)) {
          Complain(input.path, "the compression library failed");
          return false;
        }
      } else {
        const Kept& k = kept_[s.kept];
        stored.assign(k.storedSize, 0);
        size_t got = 0;
        while (got < stored.size()) {
          const ssize_t n =
              pread(from, stored.data() + got, stored.size() - got, static_cast<off_t>(k.dataOffset + got));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            Complain(options_.from, "the data of " + DisplayName(k.name) + " end early (a damaged archive?)");
            return false;
          }
          got += static_cast<size_t>(n);
        }
        entry.method = k.method;
        entry.unpackedSize = k.unpackedSize;
        if (fromFormat_ != format_) entry.method = format_ == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
      }
      if (!Account(&total, stored.size())) return false;
      entry.storedSize = static_cast<uint32_t>(stored.size());
      if (!WriteAll(spool, stored.data(), stored.size())) return WriteFailed("cannot write the packed data");
      entries->push_back(entry);
      ShowProgress(++done);
    }
    if (!options_.quiet && isatty(STDERR_FILENO) && slots_.size() > 1) fprintf(stderr, "\r\033[K");
    return true;
  }

  int Write() {
    int from = -1;
    if (!options_.from.empty()) {
      from = open(options_.from.c_str(), O_RDONLY | O_CLOEXEC);
      if (from < 0) {
        Complain(options_.from, strerror(errno));
        return Refused();
      }
    }
    const int spool = OpenSpool();
    if (spool < 0) {
      if (from >= 0) close(from);
      WriteFailed("cannot create a spool file beside it");
      return kExitFailed;
    }
    std::vector<PackedEntry> entries;
    bool ok = PackData(spool, from, &entries);
    if (from >= 0) close(from);
    PendingFile pending;
    ByteVector index;
    if (ok) {
      index = format_ == PackFormat::kPak ? PakIndex(entries) : NsaIndex(entries, format_ == PackFormat::kNsa);
      if (index.empty()) {
        Complain(options_.output, "the compression library failed on the index");
        ok = false;
      }
    }
    if (ok && index.size() + static_cast<uint64_t>(lseek(spool, 0, SEEK_END)) >= kFourGiB) {
      Complain(options_.output, "the archive would take 4 GiB or more; its offsets hold 32 bits");
      ok = false;
    }
    if (ok && !pending.Create(options_.output)) ok = WriteFailed("cannot create it");
    if (ok && !WriteAll(pending.fd(), index.data(), index.size())) ok = WriteFailed("cannot write it");
    if (ok && lseek(spool, 0, SEEK_SET) != 0) ok = WriteFailed("cannot read the spool file");
    std::vector<uint8_t> piece(kCopyPiece);
    while (ok) {
      const ssize_t n = read(spool, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = WriteFailed("cannot read the spool file");
      if (n <= 0) break;
      if (!WriteAll(pending.fd(), piece.data(), static_cast<size_t>(n))) ok = WriteFailed("cannot write it");
    }
    close(spool);
    if (ok && fsync(pending.fd()) != 0) ok = WriteFailed("cannot write it");
    if (ok && !pending.Close()) ok = WriteFailed("cannot write it");
    if (ok && !ReadsBack(pending.tempPath(), format_, entries)) {
      Complain(options_.output, "the archive written does not read back as written (a fault of quorvane); not kept");
      ok = false;
    }
    if (ok && !pending.Commit(options_.force)) {
      ok = errno == EEXIST ? (Complain(options_.output, "appeared while packing; --force replaces it"), false)
                           : WriteFailed("cannot rename it into place");
    }
    if (!ok) return kExitFailed;
    if (!options_.quiet) {
      struct stat info;
      const uint64_t bytes = stat(options_.output.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
      printf("%s: %s archive, %zu entries, %llu bytes\n", options_.output.c_str(), FormatName(format_), entries.size(),
             static_cast<unsigned long long>(bytes));
    }
    return 0;
  }

  const CreateOptions& options_;
  PackFormat format_ = PackFormat::kNsa;
  PackFormat fromFormat_ = PackFormat::kNsa;
  Compress compress_ = Compress::kAuto;
  std::string encoding_;
  std::vector<Input> inputs_;
  std::vector<Kept> kept_;
  std::vector<Slot> slots_;
};

}  // namespace

CLI::App* AddCreateCommand(CLI::App* archive, CreateOptions* options) {
  CLI::App* create = archive->add_subcommand(
      "create", "pack folders (their contents) and files into an NSA, SAR or PAK archive, or repack one (--from)");
  create->add_option("-o,--output", options->output, "the archive to write (.nsa, .sar or .pak, or name -f)");
  create->add_option("-f,--format", options->format,
                     "nsa, sar or pak (default: by the output's extension, or "
                     "the --from archive's)");
  create->add_option("--compress", options->compress,
                     "none, lzss, nbz (NSA), deflate (PAK) or auto (default: NSA: NBZ for WAVE files, LZSS for BMP "
                     "files where smaller; PAK: deflate where smaller; SAR stores)");
  create->add_option("--encoding", options->encoding,
                     "code page of the names in the archive, as iconv names it (default CP932)");
  create->add_option("--from", options->from,
                     "an archive to repack: its entries are kept as stored, the files given replace or join them");
  create->add_flag("--force", options->force, "replace an existing output (never an input)");
  create->add_flag("-q,--quiet", options->quiet, "no summary line");
  create->add_option("INPUT", options->inputs, "folders (packed by the paths below them) and files");
  return create;
}

int CreateArchive(const CreateOptions& options) {
  if (options.output.empty()) return UsageError("archive create needs -o ARCHIVE");
  if (options.inputs.empty() && options.from.empty()) return UsageError("archive create needs folders or files to pack");
  Creator creator(options);
  return creator.Run();
}
