// The packing of the entries and the writing of the archive of `archive create`.
#include "cli/create_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/report.h"
#include "spi/archive_formats.h"
#include "spi/entry_paths.h"

namespace {

// Packs the entries of a checked plan and writes the archive around them. WriteArchive runs a
// Writer, whose PackData fills the spool in slot order and lists a PackedEntry for each slot. The
// index is built from that list, because stored sizes are known only after packing, yet it comes
// first in the archive; hence the spool. InputReader and the final copy share the buffer piece_.
// Once the spool is open, Write carries a failure in ok past the remaining steps, so the
// descriptors are closed on every path.
constexpr size_t kCopyPiece = 1 << 20;

// The size test comes first because the comparisons read bytes 0 to 3 and 8 to 11. Bytes 4 to 7
// hold the RIFF length and are not looked at.
bool IsWave(const ByteVector& d) {
  return d.size() >= 12 && memcmp(d.data(), "RIFF", 4) == 0 && memcmp(d.data() + 8, "WAVE", 4) == 0;
}

// The 26 here and kHeadBytes have to stay in step: StoresAsItIs calls this with only the head of a
// file and must get the same answer as Pack does with all of it.
bool IsBitmap(const ByteVector& d) { return d.size() >= 26 && d[0] == 'B' && d[1] == 'M'; }

// The stored bytes and method of one file's content (taken over where it is stored as it is).
bool Pack(PackFormat format, Compress compress, ByteVector&& data, ByteVector* stored, uint32_t* method) {
  *method = format == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
  // SAR entries are stored whatever compression was asked for, and so is empty data. The method
  // was already set to stored above.
  if (data.empty() || compress == Compress::kNone || format == PackFormat::kSar) {
    *stored = std::move(data);
    return true;
  }
  ByteVector packed;
  if (format == PackFormat::kPak) {
    if (!EncodeZlib(data.data(), data.size(), 9, &packed)) return false;
    // An explicit deflate is kept even when it grows the data; any other choice keeps it only when
    // smaller. 1000 bytes that pack to 1000 are stored.
    if (compress == Compress::kDeflate || packed.size() < data.size()) {
      *stored = std::move(packed);
      *method = kPakFlagDeflate;
    } else {
      *stored = std::move(data);
    }
    return true;
  }
  // Under auto the content decides, not the file name: wave data goes to NBZ, a bitmap to LZSS,
  // and the rest is stored.
  const bool nbz = compress == Compress::kNbz || (compress == Compress::kAuto && IsWave(data));
  if (nbz) {
    // NBZ output is kept at whatever size it has; there is no comparison as there is for LZSS
    // under auto.
    if (!EncodeNbz(data.data(), data.size(), &packed)) return false;
    *stored = std::move(packed);
    *method = kNsaTypeNbz;
    return true;
  }
  if (compress == Compress::kLzss || (compress == Compress::kAuto && IsBitmap(data))) {
    packed = EncodeLzss(data.data(), data.size());
    // When auto gains nothing, control falls through to the end, where data, still untouched, is
    // stored.
    if (compress == Compress::kLzss || packed.size() < data.size()) {
      *stored = std::move(packed);
      *method = kNsaTypeLzss;
      return true;
    }
  }
  *stored = std::move(data);
  return true;
}

// Loops because one write may take only part of the bytes. On false, errno is still that of the
// failed write, which WriteFailed prints.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int64_t n = WriteDescriptor(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One input file read in pieces through the caller's buffer (one for all the
// files: a folder of small files costs no allocation each); Finish checks that
// it is still what the scan saw.
class InputReader {
 public:
  // Keeps references only: the input and the buffer have to outlive the reader. Call Open, then
  // Read, then Finish.
  InputReader(const Input& input, std::vector<uint8_t>* piece) : input_(input), piece_(*piece) {}
  ~InputReader() {
    if (fd_ >= 0) CloseDescriptor(fd_);
  }
  bool Open(std::string* why) {
    fd_ = OpenForReading(input_.path);
    FileFacts now;
    // The test order keeps StatDescriptor away from a failed descriptor, and errno belongs to
    // whichever call failed.
    if (fd_ < 0 || !StatDescriptor(fd_, &now)) {
      *why = std::string("cannot read it: ") + strerror(errno);
      return false;
    }
    // A file swapped since the scan is only noted here; Finish reports it.
    same_ = SameFile(now, input_.info);
    return true;
  }
  // Hands every piece to `take` (false: stop, `why` untouched); false on a read error.
  template <typename Take>
  bool Read(Take take, std::string* why) {
    for (;;) {
      const int64_t n = ReadAt(fd_, piece_.data(), piece_.size(), got_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot read it: ") + strerror(errno);
        return false;
      }
      if (n == 0) return true;
      got_ += static_cast<uint64_t>(n);
      // Returns before the piece is handed on, so no more than the scanned size reaches the
      // caller. Scanned at 10 bytes and now 15, the file gives got_ 15, nothing is taken, and
      // Finish refuses it because 15 is not 10.
      if (got_ > input_.info.size) return true;  // grew: Finish says so
      if (!take(piece_.data(), static_cast<size_t>(n))) return false;
    }
  }
  // The byte count catches a file that grew or shrank during the reading; the modification time
  // catches one rewritten at the same length.
  bool Finish(std::string* why) {
    FileFacts after;
    if (!same_ || !StatDescriptor(fd_, &after) || got_ != input_.info.size || after.size != input_.info.size ||
        after.modifiedSeconds != input_.info.modifiedSeconds ||
        after.modifiedNanoseconds != input_.info.modifiedNanoseconds) {
      *why = "it changed while being packed; nothing was written";
      return false;
    }
    return true;
  }

 private:
  const Input& input_;
  std::vector<uint8_t>& piece_;
  int fd_ = -1;
  bool same_ = false;
  // Both the offset of the next read and the number of bytes read so far.
  uint64_t got_ = 0;
};

// The first bytes of a file, which decide how `auto` packs it for NSA.
constexpr size_t kHeadBytes = 26;

// Reads the written archive back through the format's reader: the same
// layout, count and entries. A difference is a fault of the writer, and the
// archive is not kept.
bool ReadsBack(const std::string& path, PackFormat format, const std::vector<PackedEntry>& entries) {
  // NSA and SAR share one reader; the layout number tells them apart, and 0 means SAR.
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
    // Reset for each entry, or one cut name would make the following entries take their names from
    // fullName too.
    source->nameCut = 0;
    same = reader->ReadEntry(source.get(), position, i, &entry, &length) == kSpiOk;
    position += length;
    const std::string name = source->nameCut ? std::string(fullName.data()) : std::string(entry.path) + entry.filename;
    // Names are compared in index order, so a swapped pair of entries also counts as a difference.
    same = same && name == entries[i].name;
  }
  CloseArchive(reader, source.get());
  return same;
}

// The entries packed in index order, then the archive written around them.
class Writer {
 public:
  // The plan is held by reference and has to outlive the Writer.
  Writer(const CreatePlan& plan, Compress compress, bool force, bool quiet)
      : plan_(plan), compress_(compress), force_(force), quiet_(quiet) {}

  int Write() {
    int from = -1;
    if (!plan_.from.empty()) {
      // Opened before the spool exists, so a failure here leaves nothing to clean up.
      from = OpenForReading(plan_.from);
      if (from < 0) {
        Complain(plan_.from, strerror(errno));
        return NotWritten(plan_.output);
      }
    }
    const int spool = OpenSpoolBeside(plan_.output);
    if (spool < 0) {
      if (from >= 0) CloseDescriptor(from);
      WriteFailed("cannot create a spool file beside it");
      return kExitFailed;
    }
    std::vector<PackedEntry> entries;
    bool ok = PackData(spool, from, &entries);
    if (from >= 0) CloseDescriptor(from);
    PendingFile pending;
    ByteVector index;
    if (ok) {
      index =
          plan_.format == PackFormat::kPak ? PakIndex(entries) : NsaIndex(entries, plan_.format == PackFormat::kNsa);
      // An empty index is the sign of failure: a plan holds at least one entry, so a real index
      // has bytes.
      if (index.empty()) {
        Complain(plan_.output, "the compression library failed on the index");
        ok = false;
      }
    }
    FileFacts spooled;
    if (ok && !StatDescriptor(spool, &spooled)) ok = WriteFailed("cannot read the spool file");
    // The first check with the real sizes of both parts: CheckLimits worked from sizes before
    // packing, and PackData did not yet have the built index.
    if (ok && index.size() + spooled.size >= kFourGiB) {
      Complain(plan_.output, "the archive would take 4 GiB or more; its offsets hold 32 bits");
      ok = false;
    }
    if (ok && !pending.Create(plan_.output)) ok = WriteFailed("cannot create it");
    if (ok && !WriteAll(pending.fd(), index.data(), index.size())) ok = WriteFailed("cannot write it");
    // Reads at explicit offsets from 0, so it does not matter that the spool's own position stands
    // at its end after PackData.
    for (uint64_t at = 0; ok;) {
      const int64_t n = ReadAt(spool, piece_.data(), piece_.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = WriteFailed("cannot read the spool file");
      if (n <= 0) break;
      at += static_cast<uint64_t>(n);
      if (!WriteAll(pending.fd(), piece_.data(), static_cast<size_t>(n))) ok = WriteFailed("cannot write it");
    }
    CloseDescriptor(spool);
    // The bytes are forced to disk before the rename, so that a crash cannot leave the final name
    // on a half-written file.
    if (ok && !SyncDescriptor(pending.fd())) ok = WriteFailed("cannot write it");
    if (ok && !pending.Close()) ok = WriteFailed("cannot write it");
    // Runs on the temporary path after Close and before Commit, so an archive that fails here
    // never gets the output's name.
    if (ok && !ReadsBack(pending.tempPath(), plan_.format, entries)) {
      Complain(plan_.output, "the archive written does not read back as written (a fault of quorvane); not kept");
      ok = false;
    }
    if (ok && !pending.Commit(force_)) {
      // EEXIST means another file took the name in the meantime. The comma expression reports that
      // and yields false, as WriteFailed does.
      ok = errno == EEXIST ? (Complain(plan_.output, "appeared while packing; --force replaces it"), false)
                           : WriteFailed("cannot rename it into place");
    }
    if (!ok) return kExitFailed;
    if (!quiet_) {
      FileFacts info;
      const uint64_t bytes = StatPath(plan_.output, &info) ? info.size : 0;
      printf("%s: %s archive, %zu entries, %llu bytes\n", plan_.output.c_str(), FormatName(plan_.format),
             entries.size(), static_cast<unsigned long long>(bytes));
    }
    return 0;
  }

 private:
  // Reads errno, so call it right after the failing call. It returns false to let callers report
  // and fail in one statement.
  bool WriteFailed(const std::string& what) {
    Complain(plan_.output, what + ": " + strerror(errno) + "; nothing was written");
    return false;
  }

  // Whether a file goes in as it is whatever its content: then it need not be held in memory.
  bool StoresAsItIs(const Input& input) const {
    // Has to agree with Pack: on true, PackData marks the entry as stored without calling Pack.
    if (input.info.size == 0 || plan_.format == PackFormat::kSar || compress_ == Compress::kNone) return true;
    // These choices need the whole content, either to encode it or to compare sizes.
    if (plan_.format != PackFormat::kNsa || compress_ != Compress::kAuto) return false;
    ByteVector head(kHeadBytes);
    const int fd = OpenForReading(input.path);
    const int64_t n = fd < 0 ? -1 : ReadAt(fd, head.data(), head.size(), 0);
    if (fd >= 0) CloseDescriptor(fd);
    if (n < 0) return false;  // read whole, the error is reported there
    // Cut to what was read, so that a 20-byte file fails the size test in IsBitmap and is not
    // judged by padding zeros.
    head.resize(static_cast<size_t>(n));
    return !IsWave(head) && !IsBitmap(head);
  }

  // Adds an entry's stored bytes to the data area; false past 32-bit offsets.
  bool Account(uint64_t* total, uint64_t bytes) {
    *total += bytes;
    if (bytes < kFourGiB && *total < kFourGiB) return true;
    Complain(plan_.output, "the packed entries pass 4 GiB, more than the archive's offsets hold");
    return false;
  }

  void ShowProgress(size_t done) const {
    if (!quiet_ && IsTerminal(2) && plan_.slots.size() > 1) {
      fprintf(stderr, "\r%zu/%zu entries", done, plan_.slots.size());
    }
  }

  // The entries' data into the spool, in index order.
  bool PackData(int spool, int from, std::vector<PackedEntry>* entries) {
    // The size of an NSA or SAR index is not counted here; Write adds it once the index is built.
    const uint64_t base = plan_.format == PackFormat::kPak ? kPakHeadSize : 0;
    uint64_t total = base;
    size_t done = 0;
    for (const Slot& s : plan_.slots) {
      ByteVector stored;
      PackedEntry entry{plan_.NameOf(s), 0, 0, 0};
      if (s.input >= 0) {
        const Input& input = plan_.inputs[s.input];
        InputReader reader(input, &piece_);
        std::string why;
        if (!reader.Open(&why)) {
          Complain(input.path, why);
          return false;
        }
        if (StoresAsItIs(input)) {
          // Straight into the spool: a large file costs no memory.
          bool written = true;
          // Read returns false both for a read error and for a failed spool write; written tells
          // them apart. It is tested first because why stays empty when the write failed.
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
          entry.method = plan_.format == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
          // Finish has just confirmed that exactly info.size bytes were read, so the scanned size
          // can be recorded.
          entry.storedSize = entry.unpackedSize = static_cast<uint32_t>(input.info.size);
          if (!Account(&total, entry.storedSize)) return false;
          entries->push_back(entry);
          ShowProgress(++done);
          continue;
        }
        ByteVector data;
        data.reserve(static_cast<size_t>(input.info.size));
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
        // Taken before the move below, after which data no longer holds the content.
        entry.unpackedSize = static_cast<uint32_t>(data.size());
        if (!Pack(plan_.format, compress_, std::move(data), &stored, &entry.method)) {
          Complain(input.path, "the compression library failed");
          return false;
        }
      } else {
        const Kept& k = plan_.kept[s.kept];
        stored.assign(k.storedSize, 0);
        size_t got = 0;
        while (got < stored.size()) {
          // dataOffset is widened before the addition, so that a position near 4 GiB does not wrap
          // at 32 bits.
          const int64_t n = ReadAt(from, stored.data() + got, stored.size() - got, uint64_t{k.dataOffset} + got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            Complain(plan_.from, "the data of " + DisplayName(k.name) + " end early (a damaged archive?)");
            return false;
          }
          got += static_cast<size_t>(n);
        }
        // The kept bytes are copied without being unpacked, so their method and unpacked size have
        // to travel with them.
        entry.method = k.method;
        entry.unpackedSize = k.unpackedSize;
        if (plan_.fromFormat != plan_.format) {
          entry.method = plan_.format == PackFormat::kPak ? kPakFlagStored : kNsaTypeStored;
        }
      }
      // Account comes before the cast below: it refuses sizes that 32 bits would cut off.
      if (!Account(&total, stored.size())) return false;
      entry.storedSize = static_cast<uint32_t>(stored.size());
      if (!WriteAll(spool, stored.data(), stored.size())) return WriteFailed("cannot write the packed data");
      entries->push_back(entry);
      ShowProgress(++done);
    }
    // Erases the progress line, under the same condition that drew it, so the summary starts on an
    // empty line.
    if (!quiet_ && IsTerminal(2) && plan_.slots.size() > 1) fprintf(stderr, "\r\033[K");
    return true;
  }

  const CreatePlan& plan_;
  const Compress compress_;
  const bool force_;
  const bool quiet_;
  std::vector<uint8_t> piece_ = std::vector<uint8_t>(kCopyPiece);  // what passes through, a piece at a time
};

}  // namespace

int NotWritten(const std::string& output) {
  fprintf(stderr, "quorvane: %s: not written\n", output.c_str());
  return kExitFailed;
}

int WriteArchive(const CreatePlan& plan, Compress compress, bool force, bool quiet) {
  Writer writer(plan, compress, force, quiet);
  return writer.Write();
}
