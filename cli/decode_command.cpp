// `quorvane decode`: the outputs planned for all inputs first, then the batch.
#include "cli/decode_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch.h"
#include "cli/entry_names.h"
#include "cli/output_names.h"
#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/sound_file.h"
#include "cli/sound_output.h"
#include "cli/report.h"

namespace {

// The format of one output: --raw, --format, else the name's extension.
bool ChooseFormat(const DecodeArguments& args, const std::string& output, OutputFormat* format, std::string* why) {
  const NameFormat named = output.empty() ? NameFormat::kNone : FormatOfName(output);
  if (args.raw) {
    *format = OutputFormat::kRaw;
    if (named == NameFormat::kWave || named == NameFormat::kFlac) {
      *why = output + ": --raw writes bare PCM, not what its extension says; name it .raw, or leave out --raw";
      return false;
    }
    return true;
  }
  if (!args.format.empty()) {
    *format = args.format == "flac" ? OutputFormat::kFlac : OutputFormat::kWave;
    if ((named == NameFormat::kFlac && *format != OutputFormat::kFlac) ||
        (named == NameFormat::kWave && *format != OutputFormat::kWave)) {
      *why = output + ": --format " + args.format + " does not write what its extension says";
      return false;
    }
    return true;
  }
  if (named == NameFormat::kOther) {
    *why = output + ": the tool writes WAVE (.wav) or FLAC (.flac); --format names one for other extensions, "
                    "--raw writes bare PCM";
    return false;
  }
  *format = named == NameFormat::kFlac ? OutputFormat::kFlac : OutputFormat::kWave;
  return true;
}

bool IsDirectory(const std::string& path) {
  FileFacts info;
  return StatPath(path, &info) && info.directory;
}

// The output name (empty: standard output) and the format of every input, or
// the usage error that stops the call before anything is done.
std::string PlanOutputs(const DecodeArguments& args, const DecodeOptions& options, std::vector<std::string>* outputs,
                        std::vector<OutputFormat>* formats) {
  const std::vector<std::string>& files = args.files;
  if (args.raw && !args.format.empty()) return "--raw and --format exclude each other";
  if (args.toStdout) {
    if (files.size() > 1) return "-p writes one file to standard output";
    if (args.outputGiven) return "-p and -o exclude each other";
    if (IsTerminal(1)) {
      return "standard output is a terminal, and -p writes sound data: send it into a file or a player "
             "(quorvane decode -p FILE > out.wav, or | aplay)";
    }
  }
  if (args.outputGiven && args.output.empty()) return "-o needs a file name, a pattern or a folder";
  // A folder, given as such or existing, takes each input under its own name.
  const bool folderOption = !args.output.empty() && IsPathSeparator(args.output.back());
  FileFacts info;
  if (folderOption && !HasInputWildcard(args.output) && !StatPath(args.output, &info) && errno == ENOTDIR) {
    return "-o " + args.output + ": a file of that name is in the way of the folder";
  }
  if (args.outputGiven && !folderOption && !HasInputWildcard(args.output) && !IsDirectory(args.output) &&
      files.size() > 1) {
    return "-o names one file for " + std::to_string(files.size()) +
           " inputs; use ?f or ?b in it, or name a folder (ending in /)";
  }
  // The format decides the default extension; a name may decide the format.
  const OutputFormat fallback = args.raw ? OutputFormat::kRaw
                                : args.format == "flac" ? OutputFormat::kFlac
                                                        : OutputFormat::kWave;
  outputs->assign(files.size(), "");
  formats->assign(files.size(), fallback);
  for (size_t i = 0; i < files.size(); ++i) {
    const bool intoFolder = folderOption || (args.outputGiven && IsDirectory(ExpandOutputPattern(args.output, files[i])));
    if (files[i] == "-" && !args.toStdout && (!args.outputGiven || intoFolder || HasInputWildcard(args.output))) {
      return "standard input has no name to make an output name from; give -o FILE or -p";
    }
    if (!args.toStdout) (*outputs)[i] = OutputPathFor(args.output, intoFolder, files[i], fallback);
    std::string why;
    if (!ChooseFormat(args, (*outputs)[i], &(*formats)[i], &why)) return why;
    if (options.loopChunk && !options.ignoreLoop && (*formats)[i] != OutputFormat::kWave) {
      return "-L writes a WAVE \"smpl\" chunk and needs WAVE output";
    }
  }
  return "";
}

// Two inputs that would be written to one output: each pair is reported, and
// the result is true when there was any. Where the pattern already holds the
// input's file name, the inputs differ in their folders, which ?d tells apart.
bool ReportClashes(const DecodeArguments& args, const std::vector<std::string>& outputs) {
  const std::vector<std::string>& files = args.files;
  const bool named = args.output.find("?f") != std::string::npos || args.output.find("?n") != std::string::npos ||
                     !HasInputWildcard(args.output);  // a folder: ?f.wav inside it
  const std::string hint = named ? "use ?d in -o to keep their folders apart (out/?d/?f.wav)"
                                 : "use ?f in -o (the name with its extension)";
  std::map<std::string, size_t> claimed;
  bool clash = false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (outputs[i].empty()) continue;
    const auto inserted = claimed.emplace(ComparablePath(outputs[i]), i);
    if (!inserted.second) {
      fprintf(stderr, "quorvane: %s and %s would both be written to %s; %s\n", files[inserted.first->second].c_str(),
              files[i].c_str(), outputs[i].c_str(), hint.c_str());
      clash = true;
    }
  }
  return clash;
}

// The file behind a name, where there is one.
bool FileIdentity(const std::string& name, std::pair<uint64_t, uint64_t>* identity) {
  FileFacts info;
  if (!StatPath(ReadablePath(name), &info)) return false;
  *identity = {info.device, info.number};
  return true;
}

// The inputs to decode: a file named twice (overlapping globs) once, and
// without -o none that is named as another input's output beside it (the
// .wav of an earlier run over the same files). The latter are counted in
// `skipped`. Only a name with an extension counts as an input whose output
// that is ("bgm.nwa.wav" beside "bgm.nwa"): "se01.wav" beside a "se01" may
// well be the game's own.
std::vector<std::string> DistinctInputs(const std::vector<std::string>& files, bool outputGiven,
                                        std::vector<std::string>* skipped) {
  std::set<std::pair<uint64_t, uint64_t>> seen;
  std::set<std::string> seenNames;
  std::set<std::string> names;
  for (const std::string& file : files) names.insert(ComparablePath(file));
  std::vector<std::string> distinct;
  for (const std::string& file : files) {
    std::pair<uint64_t, uint64_t> identity;
    if (file != "-" && !(FileIdentity(file, &identity) ? seen.insert(identity).second
                                                        : seenNames.insert(ComparablePath(file)).second)) {
      continue;
    }
    bool output = false;
    for (OutputFormat format : {OutputFormat::kWave, OutputFormat::kFlac, OutputFormat::kRaw}) {
      const std::string extension = FormatExtension(format);
      const std::string path = ComparablePath(file);
      const std::string base = path.size() > extension.size() ? path.substr(0, path.size() - extension.size()) : "";
      output = output || (!outputGiven && !base.empty() &&
                          path.compare(base.size(), extension.size(), extension) == 0 && names.count(base) > 0 &&
                          WithoutExtension(InputFileName(base)) != InputFileName(base));
    }
    if (output) {
      skipped->push_back(file);
    } else {
      distinct.push_back(file);
    }
  }
  return distinct;
}

}  // namespace

int RunDecode(DecodeArguments args, const DecodeOptions& options, const BatchSettings& batch) {
  std::vector<std::string> skipped;
  args.files = DistinctInputs(args.files, args.outputGiven, &skipped);
  // No output may replace an input of the same call, not even with --force
  // (a skipped one is an output, which --force replaces).
  std::set<std::pair<uint64_t, uint64_t>> inputFiles;
  for (const std::string& file : args.files) {
    std::pair<uint64_t, uint64_t> identity;
    if (FileIdentity(file, &identity)) inputFiles.insert(identity);
  }
  const std::vector<std::string>& files = args.files;
  std::vector<std::string> outputs;
  std::vector<OutputFormat> formats;
  const std::string usage = PlanOutputs(args, options, &outputs, &formats);
  if (!usage.empty()) return UsageError(usage);
  if (ReportClashes(args, outputs)) return kExitUsage;
  if (!skipped.empty() && !batch.quiet) {
    fprintf(stderr, "quorvane: %zu %s skipped as the output%s of other inputs: %s%s\n", skipped.size(),
            skipped.size() == 1 ? "file" : "files", skipped.size() == 1 ? "" : "s", skipped[0].c_str(),
            skipped.size() > 1 ? ", ..." : "");
  }
  std::vector<BatchItem> items;
  for (const std::string& file : files) {
    FileFacts info;
    const bool exists = StatPath(ReadablePath(file), &info);
    items.push_back({file, exists ? info.size : 0});
  }
  std::vector<std::string> refusals(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::pair<uint64_t, uint64_t> identity;
    if (!outputs[i].empty() && FileIdentity(outputs[i], &identity) && inputFiles.count(identity)) {
      refusals[i] = outputs[i] + " is an input of this call and is kept, even with --force; choose another -o";
    }
  }
  const size_t failed = RunBatch(items, batch, [&](size_t i, unsigned, Report* report, const ProgressFn& progress) {
    if (!refusals[i].empty()) {
      report->Error(files[i], refusals[i]);
      return false;
    }
    return DecodeSound(files[i], outputs[i], formats[i], options, report, progress);
  });
  return failed == 0 ? 0 : kExitFailed;
}
