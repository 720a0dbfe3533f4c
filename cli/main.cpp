// quorvane: game sounds and archives on the command line.
//
//   quorvane info [--json] [--oki] FILE...
//   quorvane decode [options] FILE...
//   quorvane archive list [--json] [--encoding CP] ARCHIVE...
//   quorvane archive extract [-o DIR] [--decode-audio] [--force] ARCHIVE... [-- NAME-or-GLOB...]
//
// Exit status: 0 when every file succeeded, 1 when any failed (the rest are
// still done), 2 for bad usage.
#include <strings.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/archive.h"
#include "cli/batch.h"
#include "cli/entry_names.h"
#include "cli/pending_file.h"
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

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

int RunInfo(const std::vector<std::string>& files, bool json, const SoundPolicy& policy) {
  std::vector<BatchItem> items;
  for (const std::string& f : files) items.push_back({f, 0});
  BatchSettings settings;
  settings.quiet = true;
  const size_t failed = RunBatch(items, settings, [&](size_t i, unsigned, Report* report) {
    OpenedSound sound;
    if (!OpenSound(files[i], policy, &sound, report)) return false;
    report->out += DescribeSound(files[i], sound, json);
    CloseSound(&sound);
    return true;
  });
  return failed == 0 ? 0 : kExitFailed;
}

struct DecodeArguments {
  std::vector<std::string> files;
  std::string output;
  std::string format;
  double fadeSeconds = 5;
  bool raw = false;
};

int RunDecode(const DecodeArguments& args, DecodeOptions options, const BatchSettings& batch) {
  const bool pattern = args.output.find("?f") != std::string::npos || args.output.find("?n") != std::string::npos;
  if (options.toStdout && args.files.size() > 1) return UsageError("-p writes one file to standard output");
  if (!args.output.empty() && !pattern && args.files.size() > 1) {
    return UsageError("-o names one file for " + std::to_string(args.files.size()) + " inputs; use ?f or ?n in it");
  }
  if (args.raw) {
    if (!args.format.empty()) return UsageError("--raw and --format exclude each other");
    options.format = OutputFormat::kRaw;
  } else if (args.format == "flac" || (args.format.empty() && EndsWithNoCase(args.output, ".flac"))) {
    options.format = OutputFormat::kFlac;
  }
  if (options.loopChunk && options.format != OutputFormat::kWave) {
    return UsageError("-L writes a WAVE \"smpl\" chunk and needs WAVE output");
  }
  options.fadeMs = static_cast<uint32_t>(std::lround(args.fadeSeconds * 1000));

  std::vector<std::string> outputs;
  std::vector<BatchItem> items;
  std::map<std::string, std::string> claimed;
  std::vector<std::string> clashes(args.files.size());
  for (size_t i = 0; i < args.files.size(); ++i) {
    const std::string& input = args.files[i];
    const std::string chosen = args.output.empty() ? DefaultOutputPattern(input, options.format) : args.output;
    outputs.push_back(options.toStdout ? "" : ExpandOutputPattern(chosen, input));
    if (!options.toStdout && !claimed.emplace(outputs[i], input).second) clashes[i] = claimed[outputs[i]];
    struct stat info;
    items.push_back({input, stat(input.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0});
  }
  const size_t failed = RunBatch(items, batch, [&](size_t i, unsigned, Report* report) {
    if (!clashes[i].empty()) {
      report->Error(args.files[i], "its output " + outputs[i] + " is also that of " + clashes[i] + "; not decoded");
      return false;
    }
    return DecodeSound(args.files[i], outputs[i], options, report);
  });
  return failed == 0 ? 0 : kExitFailed;
}

void AddBatchOptions(CLI::App* command, BatchSettings* batch) {
  command->add_option("-j,--jobs", batch->jobs, "parallel jobs (default: one per core)")->check(CLI::Range(1u, 1024u));
  command->add_flag("-q,--quiet", batch->quiet, "no progress line and no summary");
}

}  // namespace

static int Run(int argc, char** argv) {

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

  CLI::App app("Game sounds and archives of Japanese PC games, decoded and unpacked.", "quorvane");
  app.set_version_flag("--version", "quorvane " QV_VERSION);
  app.require_subcommand(1);

  SoundPolicy policy;
  bool json = false;
  std::vector<std::string> files;
  CLI::App* info = app.add_subcommand("info", "what each sound file is: container, codec, format, length, loop");
  info->add_flag("--json", json, "one JSON object per line");
  info->add_flag("--oki", policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  info->add_option("FILE", files, "sound files")->required();

  DecodeArguments decodeArgs;
  DecodeOptions decode;
  BatchSettings batch;
  batch.jobs = DefaultJobs();
  batch.verb = "decoded";
  CLI::App* dec = app.add_subcommand("decode", "decode sounds to WAVE, FLAC or bare PCM, with loops and a fade");
  dec->add_option("-o,--output", decodeArgs.output,
                  "output file or pattern: ?f the input's name without extension, ?n its full name "
                  "(default: ?f.wav beside the input)");
  dec->add_option("-l,--loops", decode.loops, "passes through the sound before the fade (default 2)")
      ->check(CLI::Range(1u, 100000u));
  dec->add_option("-f,--fade", decodeArgs.fadeSeconds, "fade-out in seconds (default 5)")
      ->check(CLI::Range(0.0, 3600.0));
  dec->add_flag("-i,--ignore-loop", decode.ignoreLoop, "play once, ignoring the loop");
  dec->add_flag("-F,--no-fade", decode.noFade, "end after the last loop, without a fade");
  dec->add_flag("-L,--loop-chunk", decode.loopChunk,
                "intro plus one pass of the loop, with the loop points in a WAVE \"smpl\" chunk");
  dec->add_flag("-p,--stdout", decode.toStdout, "write to standard output");
  dec->add_flag("--raw", decodeArgs.raw, "PCM without a header");
  dec->add_option("--format", decodeArgs.format, "wav or flac (default: by the output's extension, else wav)")
      ->check(CLI::IsMember({"wav", "flac"}));
  dec->add_flag("--oki", decode.policy.acceptOki, "take any unrecognised file as headerless OKI ADPCM");
  AddBatchOptions(dec, &batch);
  dec->add_option("FILE", decodeArgs.files, "sound files")->required();

  ArchiveOptions archive;
  std::vector<std::string> archives;
  CLI::App* arc = app.add_subcommand("archive", "NScripter NSA/SAR, NitroPlus PAK/PCK and KOEPAC archives");
  arc->require_subcommand(1);
  CLI::App* list = arc->add_subcommand("list", "list the entries of archives");
  list->add_flag("--json", archive.json, "one JSON object per archive");
  list->add_option("--encoding", archive.encoding, "code page of the entry names (default CP932, Shift-JIS)");
  list->add_option("ARCHIVE", archives, "archive files")->required();
  CLI::App* extract = arc->add_subcommand(
      "extract", "extract entries into a directory; after -- only the entries named (globs allowed)");
  extract->add_option("-o,--output", archive.directory, "directory to extract into (default: the current one)");
  extract->add_flag("--decode-audio", archive.decodeAudio,
                    "also decode every extracted sound into a WAVE beside it (NAME.wav)");
  extract->add_flag("--force", archive.force, "replace existing files");
  extract->add_option("--encoding", archive.encoding, "code page of the entry names (default CP932, Shift-JIS)");
  AddBatchOptions(extract, &batch);
  extract->add_option("ARCHIVE", archives, "archive files")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  if (haveSelect && !extract->parsed()) return UsageError("only archive extract takes names after --");
  if (info->parsed()) return RunInfo(files, json, policy);
  if (dec->parsed()) return RunDecode(decodeArgs, decode, batch);
  NameConverter check;
  if (!check.Open(archive.encoding)) return UsageError("unknown encoding " + archive.encoding);
  if (list->parsed()) return ListArchives(archives, archive);
  archive.select = select;
  batch.verb = "extracted";
  batch.noun = "entry";
  return ExtractArchives(archives, archive, batch);
}

int main(int argc, char** argv) {
  FileCreationMask();  // read before any thread runs
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "quorvane: %s\n", e.what());
    return kExitFailed;
  }
}
