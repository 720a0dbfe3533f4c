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
#include "cli/decode_command.h"
#include "cli/entry_names.h"
#include "cli/output_names.h"
#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/sound_file.h"
#include "cli/sound_output.h"
#include "quorvane_version.h"

namespace {

// A number option given as text, so that a bad value gets our own message.
bool ParseNumber(const std::string& text, double low, double high, bool lowIncluded, double* value) {
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so "2.5x" leaves `end` at the x and is
  // refused. It also reads "inf" and "nan", which the isfinite test turns away.
  const double v = strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  if (v > high || v < low || (!lowIncluded && v == low)) return false;
  *value = v;
  return true;
}

// The files a command names: at least one, standard input at most once (then
// made readable, as named pipes are). An exit status when the call stops here, else -1.
int CheckInputs(const std::vector<std::string>& named, const char* command) {
  // A negative result means go on; callers return a value of 0 or more as the exit status.
  if (named.empty()) return UsageError(std::string(command) + " needs at least one file");
  if (std::count(named.begin(), named.end(), "-") > 1) return UsageError("standard input (-) can be read only once");
  std::string error;
  // Standard input is prepared only when "-" is among the names, named pipes in either case. If
  // the first step fails the second is not tried, and `error` holds the message of the one that
  // failed.
  if ((std::count(named.begin(), named.end(), "-") == 1 && !PrepareStandardInput(&error)) ||
      !PrepareNamedPipes(named, &error)) {
    fprintf(stderr, "quorvane: %s\n", error.c_str());
    return kExitFailed;
  }
  return -1;
}

// CLI11 writes the parsed values through pointers into this struct, so it has to stay in place
// from AddInfoCommand until the parse is done. `app` then tells Run whether this command was
// chosen.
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

// Opens and describes each file as one item of a quiet batch. A file that does not open counts as
// failed; warnings about missing or excess data are reported but leave it a success.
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
    // Has to come before the warning and DescribeSound: the first compares this count, and the
    // second receives the sound with it filled in.
    sound.decodableFrames = CountDecodableFrames(sound.decoder);
    const std::string warning = MissingDataWarning(sound.decoder, sound.decodableFrames);
    if (!warning.empty()) report->Warn(files[i], warning);
    const std::string excess = ExcessDataWarning(sound.decoder);
    if (!excess.empty()) report->Warn(files[i], excess);
    // The text goes into the job's own report instead of straight to standard output, because
    // several jobs may run at once.
    report->out += DescribeSound(files[i] == "-" ? "standard input" : files[i], sound, command.json);
    CloseSound(&sound);
    return true;
  });
  return failed == 0 ? 0 : kExitFailed;
}

// The options of decode that also shape --decode-audio.
void AddPlayOptions(CLI::App* command, std::string* loops, std::string* fade, DecodeOptions* decode) {
  // Loops and fade stay text at this point, so that an empty string can mean "not given" and
  // ReadNumbers can word the error for a bad value. The two flags go directly into `decode`.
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
  // An empty text leaves its setting as it was, so the defaults already in `decode` and `batch`
  // hold. The first bad value ends the reading; values accepted before it are already stored, and
  // the callers then stop with a usage error.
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
    // "2.5" passes the range test but fails the floor test, while "1e2" is accepted as 100. The
    // range is checked before the cast below, so the value fits an unsigned.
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
  // Runs before CLI11 parses anything and looks only at the first two words; an empty result hands
  // the rest of the checking to CLI11.
  static const char* const kCommands[] = {"info", "decode", "archive"};
  if (argc < 2) return "a command is needed: info, decode or archive";
  const std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "--version") return "";
  // An empty word is no problem here: word[0] is then '\0', and the search below refuses it as an
  // unknown command.
  if (word[0] == '-') {
    return "unknown option '" + word + "' before a command: the commands are info, decode and archive; "
           "--help lists them, --version prints the version";
  }
  if (std::find(std::begin(kCommands), std::end(kCommands), word) == std::end(kCommands)) {
    return "unknown command '" + word + "': the commands are info, decode and archive";
  }
  if (word != "archive") return "";
  // Run has already cut argc at "--", so `archive -- x` arrives with argc 2 and is told that a
  // command is missing.
  const std::string sub = argc > 2 ? argv[2] : "";
  if (sub.empty()) return "archive needs a command: archive list, extract or create";
  // A word that starts with '-' is let through, so that CLI11 can answer `archive --help` or
  // complain about the option itself.
  if (sub[0] != '-' && sub != "list" && sub != "extract" && sub != "create") {
    return "unknown command 'archive " + sub + "': archive list, extract or create";
  }
  return "";
}

// CLI11's complaint in the tool's words where they differ.
std::string ParseProblem(const CLI::ParseError& e) {
  // Run catches the base class, so the kind of error is found by dynamic_cast. A message of the
  // form "X: ..." becomes "X needs a value" for a mismatch, and for extras only the part after the
  // colon is kept. A message without ": " is passed on whole.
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

// `output` keeps the option itself, not just its text, because only its count tells an empty -o
// from none at all.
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
  // The defaults are set before the parse; the job count stays unless ReadNumbers finds a -j text
  // to replace it.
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

// Completes the parsed options and checks them before CheckInputs, so that a wrong number or
// format ends the call before standard input or a named pipe is prepared.
int RunDecodeCommand(DecodeCommand* command) {
  DecodeArguments& args = command->args;
  const std::string wrong =
      ReadNumbers(command->loops, command->fade, command->jobs, &command->options, &command->batch);
  if (!wrong.empty()) return UsageError(wrong);
  // The later comparisons are with lower-case "wav" and "flac", so FLAC has to be folded first.
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(args.format.begin(), args.format.end(), args.format.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  // This check must stay ahead of RunDecode, which takes any format text other than "flac" to mean
  // WAVE.
  if (!args.format.empty() && args.format != "wav" && args.format != "flac") {
    return UsageError("--format " + args.format + ": wav or flac");
  }
  // Counted instead of tested for emptiness: `-o ""` is then still seen as given, and RunDecode
  // can refuse it instead of using the default name.
  args.outputGiven = command->output->count() > 0;
  const int stop = CheckInputs(args.files, "decode");
  if (stop >= 0) return stop;
  return RunDecode(args, command->options, command->batch);
}

// `list` and `extract` share `options` and `archives`, which works because exactly one subcommand
// is accepted per call. `create` has its own options.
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

// Registers the three subcommands and binds their options to `command`, which must outlive the
// parse. The play and batch options belong to `extract` alone, so for `list` their texts stay
// empty.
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
  // `create` leaves first, as none of the settings read below belong to it.
  if (command->create->parsed()) return CreateArchive(command->createOptions);
  ArchiveOptions& archive = command->options;
  BatchSettings& batch = command->batch;
  const std::string wrong = ReadNumbers(command->loops, command->fade, command->jobs, &archive.decode, &batch);
  if (!wrong.empty()) return UsageError(wrong);
  // Judged by the texts, not by the numbers, so that `-l 2` is noticed even though it equals the
  // default.
  const bool playOptions = !command->loops.empty() || !command->fade.empty() || archive.decode.ignoreLoop ||
                           archive.decode.noFade;
  if (command->extract->parsed() && playOptions && !archive.decodeAudio) {
    return UsageError("-l, -f, -i and -F say how --decode-audio plays the sounds; without it they do nothing");
  }
  FileFacts info;
  // errno is looked at only when StatPath failed. ENOTDIR means that a file stands where the path
  // needs a folder, as in `-o notes.txt/out`; other failures, such as a folder that does not exist
  // yet, are let through.
  const bool inTheWay = StatPath(archive.directory, &info) ? !info.directory : errno == ENOTDIR;
  if (command->extract->parsed() && inTheWay) {
    return UsageError("-o " + archive.directory + ": a file of that name is in the way of the folder");
  }
  const int stop = CheckInputs(command->archives, "archive");
  if (stop >= 0) return stop;
  // Must come before the trial opening, so that the code page tested is the one the archive
  // commands are given: SJIS is tried, and used, as CP932.
  archive.encoding = CanonicalEncoding(archive.encoding);
  // Opened only to find out whether the system knows the code page, once and before any archive is
  // touched; it is closed when this function returns.
  NameConverter check;
  if (!check.Open(archive.encoding)) {
    return UsageError("unknown encoding " + archive.encoding + " (" + kEncodingHint + ")");
  }
  if (command->list->parsed()) return ListArchives(command->archives, archive);
  // `list` has already returned, so everything from here on applies to `extract`.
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
  // Kept apart from `select`, which can be empty after a bare "--": `archive list a.nsa --` is
  // still refused further down.
  bool haveSelect = false;
  // argv[1] is read only once i < argc holds, so a call without arguments does not touch it.
  for (int i = 1; i < argc && std::string(argv[1]) == "archive"; ++i) {
    if (std::string(argv[i]) == "--") {
      // Copied before argc is cut, since the end of the range is argv + argc. From then on neither
      // CommandProblem nor CLI11 sees the "--" or what follows it.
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
  // The three command structs live until Run returns: the parser holds pointers into them, and the
  // Run functions read them after the parse.
  InfoCommand info;
  AddInfoCommand(&app, &info);
  DecodeCommand decode;
  AddDecodeCommand(&app, &decode);
  ArchiveCommand archive;
  AddArchiveCommand(&app, &archive);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help or the version by throwing too, with exit code 0; app.exit
    // prints the text and returns the status.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return UsageError(ParseProblem(e));
  }
  // Can be asked only now, because `parsed` has no answer until the parse is through.
  if (haveSelect && !archive.extract->parsed()) return UsageError("only archive extract takes names after --");
  if (info.app->parsed()) return RunInfo(info);
  if (decode.app->parsed()) return RunDecodeCommand(&decode);
  // One command is required, so when it is neither info nor decode it is archive.
  return RunArchiveCommand(&archive, select);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes argc and argv by pointer, so it may replace them; Run must therefore come later and use
  // these same variables.
  StartProgram(&argc, &argv);
  FileCreationMask();  // read before any thread runs
  InstallInterruptCleanup();
  int status;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    // An exception that leaves Run, from whatever command, ends as a message and a failed status
    // instead of terminating the program, and FinishProgram still gets its turn.
    fprintf(stderr, "quorvane: %s\n", e.what());
    status = kExitFailed;
  }
  return FinishProgram(status);
}
