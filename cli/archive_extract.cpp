// `archive extract`: the selected entries of every archive written below a
// folder, each through its open pending file, and sounds decoded beside them.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "cli/archive.h"
#include "cli/archive_listing.h"
#include "cli/entry_names.h"
#include "cli/pending_file.h"
#include "spi/common/archive_frame.h"

namespace {

bool Selected(const Entry& entry, const std::vector<std::string>& select) {
  if (select.empty()) return true;
  for (const std::string& pattern : select) {
    if (EntryMatches(pattern, entry.name)) return true;
  }
  return false;
}

bool MatchesAny(const std::string& pattern, const std::vector<Listing>& listings) {
  for (const Listing& listing : listings) {
    for (const Entry& entry : listing.entries) {
      if (EntryMatches(pattern, entry.name)) return true;
    }
  }
  return false;
}

// Why an extraction failed: the errno of the failed read or write where there
// is one (a full disk, a lost device), else what the result code means.
std::string ExtractionFailure(int result, int savedErrno, const std::string& target, const Entry& entry,
                              uint32_t damagedAt) {
  if (result == kSpiIoError && savedErrno != 0) {
    const bool writing = savedErrno == ENOSPC || savedErrno == EDQUOT || savedErrno == EFBIG || savedErrno == EROFS;
    return (writing ? "cannot write " + target : "cannot read the archive or write " + target) + ": " +
           strerror(savedErrno);
  }
  // Nothing failed outside the archive's bytes: they are what is wrong.
  if (result == kSpiIoError && entry.present < entry.packedSize) return ArchiveEndsInside(entry) + "; not written";
  if (result == kSpiIoError && damagedAt != 0xFFFFFFFFu) {
    return "its " + entry.method + " data are damaged at byte " + Bytes(damagedAt) + " of " + Bytes(entry.packedSize) +
           "; not written";
  }
  if (result == kSpiIoError) {
    return "its " + entry.method + " data (" + Bytes(entry.packedSize) + " bytes) are damaged: they do not make the " +
           Bytes(entry.size) + " bytes its record states; not written";
  }
  return ResultText(result, true);
}

// The archive frame's progress calls, in steps of 64 KiB, for the progress line.
int WINAPI TellProgress(int number, int, SpiInt user) {
  const auto* tell = reinterpret_cast<const std::pair<const ProgressFn*, uint64_t>*>(user);
  if (*tell->first) (*tell->first)(static_cast<uint64_t>(static_cast<uint32_t>(number)) << 16, tell->second);
  return 0;
}

// The directories one extraction made, from every worker.
class MadeDirectories {
 public:
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(path);
  }
  // Removes those left empty, the deepest first (a folder emptied by its
  // child's removal goes too); folders that hold anything stay.
  void RemoveEmpty() {
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) RemoveEmptyFolder(*it);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Makes the directories of `relative` below `root`, refusing a part that is
// a symbolic link or a file, so that nothing is written outside `root`.
// The directories made are added to `made`, so that those a failed entry
// leaves empty can go again. `checked` holds the directories this worker
// already made or found to be directories: the entries of one folder check
// it once, not once each.
bool MakeDirectories(const std::string& root, const std::string& relative, MadeDirectories* made,
                     std::set<std::string>* checked, std::string* why) {
  const size_t last = relative.rfind('/');
  if (last == std::string::npos || checked->count(relative.substr(0, last)) != 0) return true;
  std::string path = root;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    path += "/" + relative.substr(start, slash - start);
    start = slash + 1;
    if (checked->count(relative.substr(0, slash)) != 0) continue;
    if (MakeDirectory(path)) {
      made->Add(path);
    } else if (errno != EEXIST) {
      *why = "cannot create the directory " + path + ": " + strerror(errno);
      return false;
    }
    FileFacts info;
    if (!StatLink(path, &info) || !info.directory) {
      *why = path + " is not a directory (a file or a symbolic link is in the way)";
      return false;
    }
    checked->insert(relative.substr(0, slash));
  }
  return true;
}

// The archive frame's handle of an open output file.
HANDLE FrameHandle(const PendingFile& file) { return reinterpret_cast<HANDLE>(SystemHandleOf(file.fd())); }

// One entry to extract, with what was decided about it before the run.
struct Job {
  size_t archive;
  const Entry* entry;
  std::string relative;  // empty when refused
  std::string refusal;
  std::string decodeRefusal;  // why --decode-audio may not write relative + ".wav"
};

// Each worker keeps the archive it is on open between entries.
struct WorkerArchive {
  size_t archive = static_cast<size_t>(-1);
  const ArchiveFormat* format = nullptr;
  std::unique_ptr<ArchiveSource> source;
  int openResult = kSpiOk;
  std::set<std::string> checkedDirectories;  // below the output folder, see MakeDirectories

  ~WorkerArchive() { Close(); }
  void Close() {
    if (source != nullptr) CloseArchive(format, source.get());
    source.reset();
  }
  int Use(size_t index, const ArchiveFormat* wanted, const std::string& path) {
    if (index == archive) return openResult;
    Close();
    archive = index;
    format = wanted;
    source = std::make_unique<ArchiveSource>();
    openResult = OpenArchiveToSalvage(format, path.c_str(), 0, 0, source.get());
    return openResult;
  }
};

// Decodes an extracted sound into a WAVE beside it; other files stay as they are.
bool DecodeBeside(const std::string& target, const ArchiveOptions& options, Report* report) {
  OpenedSound sound;
  Report ignored;  // most entries are not sounds, and that is no error
  if (!OpenSound(target, SoundPolicy(), &sound, &ignored)) return true;
  const bool wave = sound.container == "RIFF WAVE";
  CloseSound(&sound);
  if (wave) return true;
  DecodeOptions decode = options.decode;
  decode.overwrite = options.force;
  const std::string output = target + ".wav";
  if (!DecodeSound(target, output, OutputFormat::kWave, decode, report, ProgressFn())) return false;
  if (!options.quiet) report->out += ShownName(output) + "\n";
  return true;
}

// A sound whose WAVE would take the name of another entry of the call is
// not decoded; a file that is no sound needs no word.
bool DecodeRefused(const std::string& target, const std::string& subject, const std::string& why, Report* report) {
  OpenedSound sound;
  Report ignored;
  if (!OpenSound(target, SoundPolicy(), &sound, &ignored)) return true;
  const bool wave = sound.container == "RIFF WAVE";
  CloseSound(&sound);
  if (wave) return true;
  report->Error(subject, "not decoded: " + why);
  return false;
}

bool ExtractOne(const Job& job, const std::string& archivePath, const Listing& listing,
                const ArchiveOptions& options, WorkerArchive* worker, MadeDirectories* made, Report* report,
                const ProgressFn& progress) {
  const std::string subject = archivePath + ": " + ShownName(job.entry->name);
  if (job.relative.empty()) {
    report->Error(subject, job.refusal);
    return false;
  }
  const int opened = worker->Use(job.archive, listing.format->format, ReadablePath(archivePath));
  if (opened != kSpiOk) {
    report->Error(archivePath, ResultText(opened));
    return false;
  }
  std::string why;
  if (!MakeDirectories(options.directory, job.relative, made, &worker->checkedDirectories, &why)) {
    report->Error(subject, why + "; not written");
    return false;
  }
  const std::string target = options.directory + "/" + job.relative;
  FileFacts info;
  if (StatLink(target, &info)) {
    if (info.directory) {
      report->Error(subject, target + " is a folder, which is kept, even with --force");
      return false;
    }
    if (!options.force) {
      report->Kept(subject, target);
      return false;
    }
  }
  // Written through the open file, so that it needs no name until complete
  // where it is to replace nothing.
  PendingFile file;
  if (!file.Create(target, !options.force)) {
    report->StopWhenFull(errno);
    report->Error(subject, "cannot create " + target + ": " + strerror(errno));
    return false;
  }
  const std::pair<const ProgressFn*, uint64_t> tell(&progress, job.entry->size);
  errno = 0;
  const int result = ExtractToOpenFile(listing.format->format, worker->source.get(), job.entry->position,
                                       FrameHandle(file), TellProgress, reinterpret_cast<SpiInt>(&tell));
  if (result != kSpiOk) {
    report->StopWhenFull(errno);
    report->Error(subject, ExtractionFailure(result, errno, target, *job.entry, worker->source->damagedAt));
    return false;
  }
  if (!file.Commit(options.force)) {
    if (errno == EEXIST) {
      report->Kept(subject, target);
    } else {
      report->Error(subject, "cannot create " + target + ": " + strerror(errno));
    }
    return false;
  }
  if (!options.quiet) report->out += ShownName(target) + "\n";
  if (!options.decodeAudio) return true;
  if (!job.decodeRefusal.empty()) return DecodeRefused(target, subject, job.decodeRefusal, report);
  return DecodeBeside(target, options, report);
}

// Reads every argument as an archive. One that is none selects the entries
// it matches, as if it came after "--"; one that matches none either, and
// names no file, most likely belonged after "--": then the call stops, and the
// result is false. Other failures are reported and set `failed`.
bool ReadArguments(const std::vector<std::string>& arguments, NameConverter* names,
                   std::vector<std::string>* archives, std::vector<Listing>* listings,
                   std::vector<std::string>* select, bool* failed) {
  std::vector<std::pair<std::string, Report>> rejected;
  for (const std::string& argument : arguments) {
    Report report;
    Listing listing;
    if (ReadListing(argument, names, &listing, &report)) {
      fputs(report.err.c_str(), stderr);  // a damaged archive, whose intact entries go on
      archives->push_back(argument);
      listings->push_back(std::move(listing));
    } else {
      rejected.emplace_back(argument, std::move(report));
    }
  }
  bool mistaken = false;
  for (const auto& [argument, report] : rejected) {
    FileFacts info;
    if (!listings->empty() && MatchesAny(argument, *listings)) {
      select->push_back(argument);
    } else if (!listings->empty() && argument != "-" && !StatLink(argument, &info)) {
      fprintf(stderr, "quorvane: %s: no such archive, and no entry of the archives is named so\n", argument.c_str());
      mistaken = true;
    } else {
      fputs(report.err.c_str(), stderr);
      *failed = true;
    }
  }
  if (mistaken) {
    fputs("quorvane: nothing extracted; names of entries go after --, as in: "
          "quorvane archive extract ARCHIVE -- 'bgm/*'\n", stderr);
  }
  return !mistaken;
}

// True when every name or glob of the selection matches an entry; otherwise
// each that does not is reported.
bool SelectionsMatch(const std::vector<std::string>& select, const std::vector<Listing>& listings) {
  bool all = true;
  for (const std::string& pattern : select) {
    if (MatchesAny(pattern, listings)) continue;
    // As in a shell, * stops at a /: say so when that is why nothing matched.
    bool acrossFolders = false;
    for (const Listing& listing : listings) {
      for (const Entry& entry : listing.entries) acrossFolders |= MatchesGlob(pattern, entry.name, false);
    }
    fprintf(stderr, "quorvane: %s: no entry matches%s; nothing extracted\n", pattern.c_str(),
            acrossFolders ? " (* and ? do not match the / between folders: try */ before it)" : "");
    all = false;
  }
  return all;
}

}  // namespace

int ExtractArchives(const std::vector<std::string>& arguments, const ArchiveOptions& options,
                    const BatchSettings& batch) {
  NameConverter names;
  names.Open(options.encoding);
  // Every archive is read, and every name checked, before anything is written.
  std::vector<std::string> archives;
  std::vector<Listing> listings;
  std::vector<std::string> select = options.select;
  bool failed = false;
  if (!ReadArguments(arguments, &names, &archives, &listings, &select, &failed) ||
      !SelectionsMatch(select, listings) || archives.empty()) {
    return 1;
  }

  std::error_code made;
  std::filesystem::create_directories(PathOf(options.directory), made);
  if (made) {
    fprintf(stderr, "quorvane: %s: cannot create the directory: %s\n", options.directory.c_str(),
            made.message().c_str());
    return 1;
  }
  // The input archives themselves are never replaced, with or without --force.
  std::set<std::pair<uint64_t, uint64_t>> inputs;
  for (const std::string& archive : archives) {
    FileFacts info;
    if (StatPath(ReadablePath(archive), &info)) inputs.insert({info.device, info.number});
  }
  const auto isInput = [&](const std::string& relative) {
    FileFacts info;
    return StatPath(options.directory + "/" + relative, &info) && inputs.count({info.device, info.number}) != 0;
  };
  std::vector<Job> jobs;
  std::vector<BatchItem> items;
  // Decided before any job runs, so that -j does not change which duplicate wins.
  std::map<std::string, std::string> claimed;  // relative path -> entry name
  for (size_t a = 0; a < archives.size(); ++a) {
    bool shortenedAny = false;
    for (const Entry& entry : listings[a].entries) {
      if (!Selected(entry, select)) continue;
      Job job{a, &entry, "", "", ""};
      job.relative = SafeRelativePath(entry.name, &job.refusal);
      bool shortened = false;
      if (!job.relative.empty()) job.relative = ShortenedPath(job.relative, "", &shortened);
      // A shortened name is made unique with a marker, as the listing does a cut one.
      for (uint32_t marker = 2; shortened && claimed.count(job.relative) != 0; ++marker) {
        job.relative = ShortenedPath(SafeRelativePath(entry.name, &job.refusal), "~" + std::to_string(marker),
                                     &shortened);
      }
      shortenedAny |= shortened;
      if (job.relative.empty()) {
        job.refusal = "refused, " + job.refusal + "; not written";
      } else if (isInput(job.relative)) {
        job.refusal = "would replace " + options.directory + "/" + job.relative +
                      ", an archive of this call; not written";
        job.relative.clear();
      } else if (!claimed.emplace(job.relative, entry.name).second) {
        job.refusal = "an earlier entry has the same name; not written";
        job.relative.clear();
      }
      jobs.push_back(job);
      items.push_back({archives[a] + ": " + ShownName(entry.name), entry.size});
    }
    if (shortenedAny) {
      fprintf(stderr, "quorvane: %s: warning: names with a part longer than %zu bytes are written shortened\n",
              archives[a].c_str(), kLongestNamePart);
    }
  }
  // The WAVE that --decode-audio writes beside a sound joins the names: it
  // must not replace another entry of the call, nor an input archive.
  if (options.decodeAudio) {
    for (Job& job : jobs) {
      if (job.relative.empty()) continue;
      const std::string decoded = job.relative + ".wav";
      const auto other = claimed.find(decoded);
      if (other != claimed.end()) {
        job.decodeRefusal = "its WAVE would replace the entry " + ShownName(other->second) + " of this call";
      } else if (isInput(decoded)) {
        job.decodeRefusal = "its WAVE would replace " + options.directory + "/" + decoded + ", an archive of this call";
      }
    }
  }
  std::vector<WorkerArchive> workers(batch.jobs == 0 ? 1 : batch.jobs);
  MadeDirectories madeDirectories;
  const size_t failures =
      RunBatch(items, batch, [&](size_t i, unsigned worker, Report* report, const ProgressFn& progress) {
        const Job& job = jobs[i];
        return ExtractOne(job, archives[job.archive], listings[job.archive], options, &workers[worker],
                          &madeDirectories, report, progress);
      });
  madeDirectories.RemoveEmpty();
  for (const Listing& listing : listings) failed |= listing.damaged;
  return failed || failures != 0 ? 1 : 0;
}
