// `archive create`: the format chosen, the inputs collected
// (create_sources.h) and named (create_names.h), every name and limit checked
// before anything is written, then the archive written (create_output.h).
#include "cli/archive_create.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/create_names.h"
#include "cli/create_output.h"
#include "cli/create_sources.h"
#include "cli/entry_names.h"
#include "cli/report.h"
#include "spi/entry_paths.h"

namespace {

// Turns the options of one call into a CreatePlan and hands it to WriteArchive once the checks
// have passed. Creator::Run settles the format first, because the name check needs it, then
// encodes the inputs' names and takes the plan through PlanEntries, CheckLimits and CheckOutput.
// Bad usage returns before the inputs are collected; a check that fails after that ends in
// NotWritten. CreateArchive runs one Creator over the options, which the parser fills through
// AddCreateCommand.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Creator {
 public:
  explicit Creator(const CreateOptions& options) : options_(options) {
    plan_.output = options.output;
    plan_.from = options.from;
  }

  int Run() {
    const int usage = ChooseFormat();
    if (usage != 0) return usage;
    encoding_ = CanonicalEncoding(options_.encoding);
    NameEncoder encoder;
    if (!encoder.Open(encoding_)) {
      return UsageError("unknown encoding " + encoding_ + " (" + kEncodingHint + ")");
    }

    // A failure here or at one name does not stop the loop, so one call reports the problems of
    // all the inputs collected; only then does it give up.
    bool ok = CollectInputs(options_.inputs, &plan_.inputs);
    for (Input& input : plan_.inputs) {
      std::string why;
      input.name = encoder.Encode(input.relative, encoding_, &why);
      if (why.empty()) why = NameProblem(input.name, plan_.format);
      if (!why.empty()) {
        Complain(input.path, why);
        ok = false;
      }
    }
    if (!ok) return NotWritten(options_.output);
    if (!PlanEntries(&plan_)) return NotWritten(options_.output);
    if (!CheckLimits(plan_) || !CheckOutput()) return NotWritten(options_.output);
    return WriteArchive(plan_, compress_, options_.force, options_.quiet);
  }

 private:
  // Returns 0 or the exit status to end with. The format comes from -f, else from the output's
  // extension, else from the --from archive: old.sar repacked to new.nsa becomes NSA, to new.dat
  // it stays SAR.
  int ChooseFormat() {
    std::string format = Lower(options_.format);
    if (!options_.from.empty()) {
      PackFormat from;
      if (!ReadKept(options_.from, &plan_.kept, &from)) return kExitFailed;
      plan_.fromFormat = from;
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
      plan_.format = PackFormat::kNsa;
    } else if (format == "sar") {
      plan_.format = PackFormat::kSar;
    } else if (format == "pak") {
      plan_.format = PackFormat::kPak;
    } else if (format.empty()) {
      return UsageError(options_.output + ": -f nsa, sar or pak names the format where the extension does not");
    } else {
      return UsageError("-f " + options_.format + ": the formats written are nsa, sar and pak");
    }
    const std::string c = Lower(options_.compress);
    // An unknown word becomes kAuto here, so the check below compares the text itself to refuse
    // it.
    compress_ = c == "none"      ? Compress::kNone
                : c == "lzss"    ? Compress::kLzss
                : c == "nbz"     ? Compress::kNbz
                : c == "deflate" ? Compress::kDeflate
                                 : Compress::kAuto;
    if (c != "none" && c != "lzss" && c != "nbz" && c != "deflate" && c != "auto") {
      return UsageError("--compress " + options_.compress + ": none, lzss, nbz, deflate or auto");
    }
    const bool fits =
        compress_ == Compress::kNone || compress_ == Compress::kAuto ||
        (plan_.format == PackFormat::kNsa && (compress_ == Compress::kLzss || compress_ == Compress::kNbz)) ||
        (plan_.format == PackFormat::kPak && compress_ == Compress::kDeflate);
    if (!fits) {
      return UsageError(std::string("--compress ") + c + ": " + FormatName(plan_.format) + " archives take " +
                        (plan_.format == PackFormat::kNsa   ? "none, lzss, nbz or auto"
                         : plan_.format == PackFormat::kSar ? "only stored entries (none or auto)"
                                                            : "none, deflate or auto"));
    }
    if (!options_.from.empty()) {
      // Kept entries go in as they are stored: their method must exist in the new format.
      for (const Kept& k : plan_.kept) {
        const bool stored =
            plan_.fromFormat == PackFormat::kPak ? k.method == kPakFlagStored : k.method == kNsaTypeStored;
        // NSA and SAR count as one family, as neither is PAK: SAR to NSA gives false == false, so
        // true, and PAK to NSA gives false.
        const bool sameFamily = (plan_.fromFormat == PackFormat::kPak) == (plan_.format == PackFormat::kPak);
        // Stored entries fit any format. A compressed one needs the same family and a target other
        // than SAR, so an LZSS entry of an NSA archive can go into another NSA but not into a SAR
        // or PAK.
        if (!stored && (!sameFamily || plan_.format == PackFormat::kSar)) {
          return UsageError(options_.from + ": its entry " + DisplayName(k.name) + " is compressed in a way that " +
                            FormatName(plan_.format) + " archives do not hold; write " + FormatName(plan_.fromFormat) +
                            " (-f)");
        }
      }
    }
    return 0;
  }

  // True when the output path is free or may be replaced. The inputs are compared before --force
  // is looked at, so that --force cannot let the output overwrite one of them.
  bool CheckOutput() {
    FileFacts out;
    if (!StatPath(options_.output, &out)) return true;
    if (out.directory) {
      Complain(options_.output, "a folder; -o names the archive file");
      return false;
    }
    bool input = false;
    // Compared as files rather than as path text, so that another spelling of an input's path is
    // caught too.
    for (const Input& i : plan_.inputs) input = input || SameFile(i.info, out);
    FileFacts from;
    if (!options_.from.empty() && StatPath(options_.from, &from) && SameFile(from, out)) input = true;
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

  // A reference, so the options must outlive the Creator, as they do in CreateArchive.
  const CreateOptions& options_;
  CreatePlan plan_;
  Compress compress_ = Compress::kAuto;
  std::string encoding_;
};

}  // namespace

// CLI11 writes into these fields while it parses, so *options must live until parsing is over. An
// option that is not given leaves its field alone, which is how the defaults of CreateOptions take
// effect.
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

// With --from the inputs may be empty: the archive is then written from its kept entries alone.
int CreateArchive(const CreateOptions& options) {
  if (options.output.empty()) return UsageError("archive create needs -o ARCHIVE");
  if (options.inputs.empty() && options.from.empty()) {
    return UsageError("archive create needs folders or files to pack");
  }
  Creator creator(options);
  return creator.Run();
}
