// quorvane: game sounds and archives on the command line.
//
//   quorvane info [--json] [--oki] FILE...
//   quorvane decode [options] FILE...
//   quorvane archive list [--json] [--encoding CP] ARCHIVE...
//   quorvane archive extract [-o DIR] [--decode-audio] [--force] ARCHIVE... [-- NAME-or-GLOB...]
//   quorvane archive create [-f nsa|sar|pak] [--compress ...] [--from ARCHIVE] -o ARCHIVE DIR-or-FILE...
//
// Exit status: 0 when every file succeeded, 1 when any failed (the rest are
// still done), 2 for bad usage. "-" names standard input.
#include <CLI/CLI.hpp>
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

#include "cli/archive.h"
#include "cli/archive_create.h"
#include "cli/batch.h"
#include "cli/entry_names.h"
#include "cli/output_names.h"
#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/sound_file.h"
#include "cli/sound_output.h"
#include "quorvane_version.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& what) {
  fprintf(stderr, "quorvane: %s\nRun with --help for more information.\n", what.c_str());
  return kExitUsage;
}

// A number option given as text, so that a bad value gets our own message.
bool ParseNumber(const std::string& text, double low, double high, bool lowIncluded, double* value) {
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  if (v > high || v < low || (!lowIncluded && v == low)) return false;
  *value = v;
  return true;
}

// The files a command names: at least one, standard input at most once (then
// made readable, as named pipes are). An exit status when the call stops here, else -1.
int CheckInputs(const std::vector<std::string>& named, const char* command) {
  if (named.empty()) return UsageError(std::string(command) + " needs at least one file");
  if (std::count(named.begin(), named.end(), "-") > 1) return UsageError("standard input (-) can be read only once");
  std::string error;
  if ((std::count(named.begin(), named.end(), "-") == 1 && !PrepareStandardInput(&error)) ||
      !PrepareNamedPipes(named, &error)) {
    fprintf(stderr, "quorvane: %s\n", error.c_str());
    return kExitFailed;
  }
  return -1;
}

struct InfoCommand {
  CLI::App* app = nullptr;
  SoundPolicy policy;
  bool json = false;
  std::vector<std::string> files;
};

void AddInfoCommand(CLI::App* app, InfoCommand* command) {
  CLI::App* info = app->add_subcommand("info", "what each sound file is: container, codec, format, length, loop");
  info->add_flag("--json", command->json, "one JSON object per line");
  info->add_flag("--oki", command->policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  info->add_option("FILE", command->files, "sound files (- for standard input)")->type_name("");
  command->app = info;
}

int RunInfo(const InfoCommand& command) {
  const std::vector<std::string>& files = command.files;
  const int stop = CheckInputs(files, "info");
  if (stop >= 0) return stop;
  std::vector<BatchItem> items;
  for (const std::string& f : files) items.push_back({f, 0});
  BatchSettings settings;
  settings.quiet = true;
  settings.jobs = DefaultJobs();  // each file is decoded once to count what really decodes
  const size_t failed = RunBatch(items, settings, [&](size_t i, unsigned, Report* report, const ProgressFn&) {
    OpenedSound sound;
    if (!OpenSound(files[i], command.policy, &sound, report)) return false;
    sound.decodableFrames = CountDecodableFrames(sound.decoder);
    const std::string warning = MissingDataWarning(sound.decoder, sound.decodableFrames);
    if (!warning.empty()) report->Warn(files[i], warning);
    const std::string excess = ExcessDataWarning(sound.decoder);
    if (!excess.empty()) report->Warn(files[i], excess);
    report->out += DescribeSound(files[i] == "-" ? "standard input" : files[i], sound, command.json);
    CloseSound(&sound);
    return true;
  });
  return failed == 0 ? 0 : kExitFailed;
}

struct DecodeArguments {
  std::vector<std::string> files;
  std::string output;
  bool outputGiven = false;
  std::string format;
  bool raw = false;
  bool toStdout = false;
};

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

// The options of decode that also shape --decode-audio.
void AddPlayOptions(CLI::App* command, std::string* loops, std::string* fade, DecodeOptions* decode) {
  command->add_option("-l,--loops", *loops,
                      "passes through the sound before the fade, default 2; fractions play part of a loop (2.5)")
      ->type_name("LOOPS");
  command->add_option("-f,--fade", *fade, "fade-out in seconds, 0 to 3600 (default 5)")->type_name("SECONDS");
  command->add_flag("-i,--ignore-loop", decode->ignoreLoop, "play once, ignoring the loop");
  command->add_flag("-F,--no-fade", decode->noFade, "end after the last loop, without a fade");
}

void AddBatchOptions(CLI::App* command, std::string* jobs, BatchSettings* batch) {
  command->add_option("-j,--jobs", *jobs, "parallel jobs, 1 to 1024 (default: one per core)")->type_name("N");
  command->add_flag("-q,--quiet", batch->quiet, "no progress line, no summary, no list of files written");
}

// -l, -f and -j from their text; empty, or what is wrong.
std::string ReadNumbers(const std::string& loops, const std::string& fade, const std::string& jobs,
                        DecodeOptions* decode, BatchSettings* batch) {
  double value;
  if (!loops.empty()) {
    // A loop count of 0 would never end; past 100000 loops no one listens.
    if (!ParseNumber(loops, 0, 100000, false, &value)) {
      return "-l " + loops + ": the loops are a number above 0 and up to 100000, such as 2 or 2.5";
    }
    decode->loops = value;
  }
  if (!fade.empty()) {
    if (!ParseNumber(fade, 0, 3600, true, &value)) return "-f " + fade + ": the fade is 0 to 3600 seconds";
    decode->fadeSeconds = value;
  }
  if (!jobs.empty()) {
    if (!ParseNumber(jobs, 1, 1024, true, &value) || value != std::floor(value)) {
      return "-j " + jobs + ": the jobs are a whole number from 1 to 1024";
    }
    batch->jobs = static_cast<unsigned>(value);
  }
  return "";
}

// The first word names a command, the second one of archive's; a missing or
// unknown one is named as such (CLI11 would only say that one is required).
std::string CommandProblem(int argc, char** argv) {
  static const char* const kCommands[] = {"info", "decode", "archive"};
  if (argc < 2) return "a command is needed: info, decode or archive";
  const std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "--version") return "";
  if (word[0] == '-') {
    return "unknown option '" + word + "' before a command: the commands are info, decode and archive; "
           "--help lists them, --version prints the version";
  }
  if (std::find(std::begin(kCommands), std::end(kCommands), word) == std::end(kCommands)) {
    return "unknown command '" + word + "': the commands are info, decode and archive";
  }
  if (word != "archive") return "";
  const std::string sub = argc > 2 ? argv[2] : "";
  if (sub.empty()) return "archive needs a command: archive list, extract or create";
  if (sub[0] != '-' && sub != "list" && sub != "extract" && sub != "create") {
    return "unknown command 'archive " + sub + "': archive list, extract or create";
  }
  return "";
}

// CLI11's complaint in the tool's words where they differ.
std::string ParseProblem(const CLI::ParseError& e) {
  const std::string what = e.what();
  const size_t colon = what.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos) {
    return what.substr(0, colon) + " needs a value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && colon != std::string::npos) {
    return "not an option or argument of this command: " + what.substr(colon + 2);
  }
  return what;
}

struct DecodeCommand {
  CLI::App* app = nullptr;
  CLI::Option* output = nullptr;
  DecodeArguments args;
  DecodeOptions options;
  BatchSettings batch;
  std::string loops, fade, jobs;  // read by ReadNumbers
};

void AddDecodeCommand(CLI::App* app, DecodeCommand* command) {
  DecodeArguments& args = command->args;
  DecodeOptions& decode = command->options;
  command->batch.jobs = DefaultJobs();
  command->batch.verb = "decoded";
  CLI::App* dec = app->add_subcommand("decode", "decode sounds to WAVE, FLAC or bare PCM, with loops and a fade");
  command->output = dec->add_option(
      "-o,--output", args.output,
      "output file, folder (ending in /) or pattern: ?f the input's file name, ?n the same, ?b that name without "
      "its extension, ?d the input's folder (default: ?f.wav beside the input)")
      ->type_name("PATH");
  AddPlayOptions(dec, &command->loops, &command->fade, &decode);
  dec->add_flag("-L,--loop-chunk", decode.loopChunk,
                "intro plus one pass of the loop, with the loop points in a WAVE \"smpl\" chunk");
  dec->add_flag("-p,--stdout", args.toStdout, "stream to standard output (not a terminal)");
  dec->add_flag("--raw", args.raw, "PCM without a header");
  dec->add_option("--format", args.format, "wav or flac (default: by the output's extension, else wav)")
      ->type_name("wav|flac");
  dec->add_flag("--force", decode.overwrite, "replace existing files (never an input of the same call)");
  dec->add_flag("--oki", decode.policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  AddBatchOptions(dec, &command->jobs, &command->batch);
  dec->add_option("FILE", args.files, "sound files (- for standard input)")->type_name("");
  command->app = dec;
}

int RunDecodeCommand(DecodeCommand* command) {
  DecodeArguments& args = command->args;
  const std::string wrong =
      ReadNumbers(command->loops, command->fade, command->jobs, &command->options, &command->batch);
  if (!wrong.empty()) return UsageError(wrong);
  std::transform(args.format.begin(), args.format.end(), args.format.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  if (!args.format.empty() && args.format != "wav" && args.format != "flac") {
    return UsageError("--format " + args.format + ": wav or flac");
  }
  args.outputGiven = command->output->count() > 0;
  const int stop = CheckInputs(args.files, "decode");
  if (stop >= 0) return stop;
  return RunDecode(args, command->options, command->batch);
}

struct ArchiveCommand {
  CLI::App* list = nullptr;
  CLI::App* extract = nullptr;
  CLI::App* create = nullptr;
  CreateOptions createOptions;
  ArchiveOptions options;
  std::vector<std::string> archives;
  BatchSettings batch;
  std::string loops, fade, jobs;  // read by ReadNumbers
};

void AddArchiveCommand(CLI::App* app, ArchiveCommand* command) {
  ArchiveOptions& archive = command->options;
  command->batch.jobs = DefaultJobs();
  const std::string encodingHelp =
      "code page of the entry names, as iconv names it (default CP932, Windows' Shift-JIS; SHIFT_JIS and SJIS "
      "also mean CP932, so that \\ stays a folder separator)";
  CLI::App* arc = app->add_subcommand("archive", "NScripter NSA/SAR, NitroPlus PAK/PCK and RealLive KOEPAC/NWK/OVK archives");
  arc->require_subcommand(1);
  CLI::App* list = arc->add_subcommand("list", "list the entries of archives");
  list->add_flag("--json", archive.json, "one JSON object per archive");
  list->add_option("--encoding", archive.encoding, encodingHelp)->type_name("CP");
  list->add_option("ARCHIVE", command->archives, "archive files (- for standard input)")->type_name("");
  CLI::App* extract = arc->add_subcommand(
      "extract", "extract entries into a directory; after -- only the entries named (globs allowed)");
  extract->add_option("-o,--output", archive.directory, "directory to extract into (default: the current one)")
      ->type_name("DIR");
  extract->add_flag("--decode-audio", archive.decodeAudio,
                    "also decode every extracted sound into a WAVE beside it (NAME.wav), with -l, -f, -i, -F");
  AddPlayOptions(extract, &command->loops, &command->fade, &archive.decode);
  extract->add_flag("--force", archive.force, "replace existing files");
  extract->add_option("--encoding", archive.encoding, encodingHelp)->type_name("CP");
  AddBatchOptions(extract, &command->jobs, &command->batch);
  extract->add_option("ARCHIVE", command->archives, "archive files (- for standard input)")->type_name("");
  command->list = list;
  command->extract = extract;
  command->create = AddCreateCommand(arc, &command->createOptions);
}

// `select`: the names after "--".
int RunArchiveCommand(ArchiveCommand* command, const std::vector<std::string>& select) {
  if (command->create->parsed()) return CreateArchive(command->createOptions);
  ArchiveOptions& archive = command->options;
  BatchSettings& batch = command->batch;
  const std::string wrong = ReadNumbers(command->loops, command->fade, command->jobs, &archive.decode, &batch);
  if (!wrong.empty()) return UsageError(wrong);
  const bool playOptions = !command->loops.empty() || !command->fade.empty() || archive.decode.ignoreLoop ||
                           archive.decode.noFade;
  if (command->extract->parsed() && playOptions && !archive.decodeAudio) {
    return UsageError("-l, -f, -i and -F say how --decode-audio plays the sounds; without it they do nothing");
  }
  FileFacts info;
  const bool inTheWay = StatPath(archive.directory, &info) ? !info.directory : errno == ENOTDIR;
  if (command->extract->parsed() && inTheWay) {
    return UsageError("-o " + archive.directory + ": a file of that name is in the way of the folder");
  }
  const int stop = CheckInputs(command->archives, "archive");
  if (stop >= 0) return stop;
  archive.encoding = CanonicalEncoding(archive.encoding);
  NameConverter check;
  if (!check.Open(archive.encoding)) {
    return UsageError("unknown encoding " + archive.encoding + " (" + kEncodingHint + ")");
  }
  if (command->list->parsed()) return ListArchives(command->archives, archive);
  archive.select = select;
  archive.quiet = batch.quiet;
  batch.verb = "extracted";
  batch.noun = "entry";
  batch.unit = "bytes";
  batch.inputSizes = false;
  return ExtractArchives(command->archives, archive, batch);
}

int Run(int argc, char** argv) {
  // For archive, everything after "--" selects entries; for the others it is
  // a file name, even one that starts with "-".
  std::vector<std::string> select;
  bool haveSelect = false;
  for (int i = 1; i < argc && std::string(argv[1]) == "archive"; ++i) {
    if (std::string(argv[i]) == "--") {
      select.assign(argv + i + 1, argv + argc);
      argc = i;
      haveSelect = true;
      break;
    }
  }
  const std::string problem = CommandProblem(argc, argv);
  if (!problem.empty()) return UsageError(problem);

  CLI::App app("Game sounds and archives of Japanese PC games, decoded and unpacked.", "quorvane");
  app.set_version_flag("--version", "quorvane " QV_VERSION);
  app.require_subcommand(1);
  // The same options on Windows: a name that starts with / is a file, not an option.
  app.allow_windows_style_options(false);
  InfoCommand info;
  AddInfoCommand(&app, &info);
  DecodeCommand decode;
  AddDecodeCommand(&app, &decode);
  ArchiveCommand archive;
  AddArchiveCommand(&app, &archive);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return UsageError(ParseProblem(e));
  }
  if (haveSelect && !archive.extract->parsed()) return UsageError("only archive extract takes names after --");
  if (info.app->parsed()) return RunInfo(info);
  if (decode.app->parsed()) return RunDecodeCommand(&decode);
  return RunArchiveCommand(&archive, select);
}

}  // namespace

int main(int argc, char** argv) {
  StartProgram(&argc, &argv);
  FileCreationMask();  // read before any thread runs
  InstallInterruptCleanup();
  int status;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "quorvane: %s\n", e.what());
    status = kExitFailed;
  }
  return FinishProgram(status);
}
