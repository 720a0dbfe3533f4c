// quorvane: game sounds and archives on the command line.
//
//   quorvane info [--json] [--oki] FILE...
//   quorvane decode [options] FILE...
//   quorvane archive list [--json] [--encoding CP] ARCHIVE...
//   quorvane archive extract [-o DIR] [--decode-audio] [--force] ARCHIVE... [-- NAME-or-GLOB...]
//
// Exit status: 0 when every file succeeded, 1 when any failed (the rest are
// still done), 2 for bad usage. "-" names standard input.
#include <CLI/CLI.hpp>
#include <algorithm>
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

int RunInfo(const std::vector<std::string>& files, bool json, const SoundPolicy& policy) {
  std::vector<BatchItem> items;
  for (const std::string& f : files) items.push_back({f, 0});
  BatchSettings settings;
  settings.quiet = true;
  settings.jobs = DefaultJobs();  // each file is decoded once to count what really decodes
  const size_t failed = RunBatch(items, settings, [&](size_t i, unsigned, Report* report, const ProgressFn&) {
    OpenedSound sound;
    if (!OpenSound(files[i], policy, &sound, report)) return false;
    sound.decodableFrames = CountDecodableFrames(sound.decoder);
    const std::string warning = MissingDataWarning(sound.decoder, sound.decodableFrames);
    if (!warning.empty()) report->Warn(files[i], warning);
    report->out += DescribeSound(files[i] == "-" ? "standard input" : files[i], sound, json);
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
  if (args.raw) {
    *format = OutputFormat::kRaw;
    return true;
  }
  const NameFormat named = output.empty() ? NameFormat::kNone : FormatOfName(output);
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
// the result is true when there was any.
bool ReportClashes(const std::vector<std::string>& files, const std::vector<std::string>& outputs) {
  std::map<std::string, size_t> claimed;
  bool clash = false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (outputs[i].empty()) continue;
    const auto inserted = claimed.emplace(ComparablePath(outputs[i]), i);
    if (!inserted.second) {
      fprintf(stderr, "quorvane: %s and %s would both be written to %s; use ?f in -o (the name with its extension)\n",
              files[inserted.first->second].c_str(), files[i].c_str(), outputs[i].c_str());
      clash = true;
    }
  }
  return clash;
}

int RunDecode(const DecodeArguments& args, const DecodeOptions& options, const BatchSettings& batch) {
  const std::vector<std::string>& files = args.files;
  std::vector<std::string> outputs;
  std::vector<OutputFormat> formats;
  const std::string usage = PlanOutputs(args, options, &outputs, &formats);
  if (!usage.empty()) return UsageError(usage);
  if (ReportClashes(files, outputs)) return kExitUsage;
  // No output may replace an input of the same call, not even with --force.
  std::set<std::pair<uint64_t, uint64_t>> inputFiles;
  std::vector<BatchItem> items;
  for (const std::string& file : files) {
    FileFacts info;
    const bool exists = StatPath(ReadablePath(file), &info);
    if (exists) inputFiles.emplace(info.device, info.number);
    items.push_back({file, exists ? info.size : 0});
  }
  std::vector<std::string> refusals(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    FileFacts info;
    if (!outputs[i].empty() && StatPath(outputs[i], &info) && inputFiles.count({info.device, info.number})) {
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
                      "passes through the sound before the fade, default 2; fractions play part of a loop (2.5)");
  command->add_option("-f,--fade", *fade, "fade-out in seconds, 0 to 3600 (default 5)");
  command->add_flag("-i,--ignore-loop", decode->ignoreLoop, "play once, ignoring the loop");
  command->add_flag("-F,--no-fade", decode->noFade, "end after the last loop, without a fade");
}

void AddBatchOptions(CLI::App* command, std::string* jobs, BatchSettings* batch) {
  command->add_option("-j,--jobs", *jobs, "parallel jobs, 1 to 1024 (default: one per core)");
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
    decode->fadeMs = static_cast<uint32_t>(std::lround(value * 1000));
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
  if (word[0] == '-') return "";  // --help, --version, or CLI11 says what is wrong
  if (std::find(std::begin(kCommands), std::end(kCommands), word) == std::end(kCommands)) {
    return "unknown command '" + word + "': the commands are info, decode and archive";
  }
  if (word != "archive") return "";
  const std::string sub = argc > 2 ? argv[2] : "";
  if (sub.empty()) return "archive needs a command: archive list or archive extract";
  if (sub[0] != '-' && sub != "list" && sub != "extract") {
    return "unknown command 'archive " + sub + "': archive list or archive extract";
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

int Run(int argc, char** argv) {
  // Everything after "--" selects archive entries; it is never an option.
  std::vector<std::string> select;
  bool haveSelect = false;
  for (int i = 1; i < argc; ++i) {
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

  SoundPolicy policy;
  bool json = false;
  std::vector<std::string> files;
  CLI::App* info = app.add_subcommand("info", "what each sound file is: container, codec, format, length, loop");
  info->add_flag("--json", json, "one JSON object per line");
  info->add_flag("--oki", policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  info->add_option("FILE", files, "sound files (- for standard input)");

  DecodeArguments decodeArgs;
  DecodeOptions decode;
  BatchSettings batch;
  batch.jobs = DefaultJobs();
  batch.verb = "decoded";
  std::string loops, fade, jobs;
  CLI::App* dec = app.add_subcommand("decode", "decode sounds to WAVE, FLAC or bare PCM, with loops and a fade");
  CLI::Option* output = dec->add_option(
      "-o,--output", decodeArgs.output,
      "output file, folder (ending in /) or pattern: ?f the input's file name, ?n the same, ?b that name without "
      "its extension, ?d the input's folder (default: ?f.wav beside the input)");
  AddPlayOptions(dec, &loops, &fade, &decode);
  dec->add_flag("-L,--loop-chunk", decode.loopChunk,
                "intro plus one pass of the loop, with the loop points in a WAVE \"smpl\" chunk");
  dec->add_flag("-p,--stdout", decodeArgs.toStdout, "stream to standard output (not a terminal)");
  dec->add_flag("--raw", decodeArgs.raw, "PCM without a header");
  dec->add_option("--format", decodeArgs.format, "wav or flac (default: by the output's extension, else wav)");
  dec->add_flag("--force", decode.overwrite, "replace existing files (never an input of the same call)");
  dec->add_flag("--oki", decode.policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  AddBatchOptions(dec, &jobs, &batch);
  dec->add_option("FILE", decodeArgs.files, "sound files (- for standard input)");

  ArchiveOptions archive;
  std::vector<std::string> archives;
  const std::string encodingHelp =
      "code page of the entry names, as iconv names it (default CP932, Windows' Shift-JIS; SHIFT_JIS and SJIS "
      "also mean CP932, so that \\ stays a folder separator)";
  CLI::App* arc = app.add_subcommand("archive", "NScripter NSA/SAR, NitroPlus PAK/PCK and KOEPAC archives");
  arc->require_subcommand(1);
  CLI::App* list = arc->add_subcommand("list", "list the entries of archives");
  list->add_flag("--json", archive.json, "one JSON object per archive");
  list->add_option("--encoding", archive.encoding, encodingHelp);
  list->add_option("ARCHIVE", archives, "archive files (- for standard input)");
  CLI::App* extract = arc->add_subcommand(
      "extract", "extract entries into a directory; after -- only the entries named (globs allowed)");
  extract->add_option("-o,--output", archive.directory, "directory to extract into (default: the current one)");
  extract->add_flag("--decode-audio", archive.decodeAudio,
                    "also decode every extracted sound into a WAVE beside it (NAME.wav), with -l, -f, -i, -F");
  AddPlayOptions(extract, &loops, &fade, &archive.decode);
  extract->add_flag("--force", archive.force, "replace existing files");
  extract->add_option("--encoding", archive.encoding, encodingHelp);
  AddBatchOptions(extract, &jobs, &batch);
  extract->add_option("ARCHIVE", archives, "archive files (- for standard input)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return UsageError(ParseProblem(e));
  }
  if (haveSelect && !extract->parsed()) return UsageError("only archive extract takes names after --");
  std::string wrong = ReadNumbers(loops, fade, jobs, extract->parsed() ? &archive.decode : &decode, &batch);
  if (!wrong.empty()) return UsageError(wrong);
  std::transform(decodeArgs.format.begin(), decodeArgs.format.end(), decodeArgs.format.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  if (!decodeArgs.format.empty() && decodeArgs.format != "wav" && decodeArgs.format != "flac") {
    return UsageError("--format " + decodeArgs.format + ": wav or flac");
  }
  decodeArgs.outputGiven = output->count() > 0;

  const std::vector<std::string>& named = info->parsed() ? files : dec->parsed() ? decodeArgs.files : archives;
  if (named.empty()) return UsageError(std::string(info->parsed() ? "info" : dec->parsed() ? "decode" : "archive") +
                                       " needs at least one file");
  if (std::count(named.begin(), named.end(), "-") > 1) return UsageError("standard input (-) can be read only once");
  if (std::count(named.begin(), named.end(), "-") == 1) {
    std::string error;
    if (!PrepareStandardInput(&error)) {
      fprintf(stderr, "quorvane: %s\n", error.c_str());
      return kExitFailed;
    }
  }
  if (info->parsed()) return RunInfo(files, json, policy);
  if (dec->parsed()) return RunDecode(decodeArgs, decode, batch);
  archive.encoding = CanonicalEncoding(archive.encoding);
  NameConverter check;
  if (!check.Open(archive.encoding)) {
    return UsageError("unknown encoding " + archive.encoding + " (" + kEncodingHint + ")");
  }
  if (list->parsed()) return ListArchives(archives, archive);
  archive.select = select;
  archive.quiet = batch.quiet;
  batch.verb = "extracted";
  batch.noun = "entry";
  batch.unit = "bytes";
  return ExtractArchives(archives, archive, batch);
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
