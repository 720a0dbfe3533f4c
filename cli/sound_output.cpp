// Rendering through the loop-and-fade controller and writing the frames out.
#include "cli/sound_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/destination.h"
#include "cli/platform.h"
#include "cli/sound_writer.h"
#include "cli/stored_copy.h"
#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "loopfade/output_plan.h"

namespace {

// The player components render in calls of this many frames; the fade's gain
// changes only between calls, so the same size gives the same samples.
constexpr uint32_t kRenderFrames = 1024;
// Without a fade the call size changes nothing, and larger calls let a codec
// decode several blocks side by side.
constexpr uint32_t kUnfadedRenderFrames = 64 * kRenderFrames;
// The output leaves up to this many calls at a time, in few large writes...
constexpr uint32_t kWriteCalls = 16;
// ...as long as they hold no more than this (unless one call needs more).
constexpr size_t kWriteBytes = 4u << 20;
constexpr size_t kAlignedWrite = SoundWriter::kAlignedWrite;

// Why the decoder's sample layout cannot be written in `format`, or empty.
std::string LayoutProblem(const Decoder* dec, OutputFormat format) {
  if (format == OutputFormat::kRaw) return "";
  LayoutLimits limits = kFileLayout;
  limits.flac = format == OutputFormat::kFlac;
  const SampleLayout layout = LayoutOf(dec);
  const LayoutFault fault = CheckLayout(layout, limits);
  if (fault == LayoutFault::kNone) return "";
  char text[160];
  DescribeLayoutFault(fault, layout, text, sizeof text);
  if (fault == LayoutFault::kSampleWidth) return std::string(text) + " (only --raw keeps them)";
  if (fault == LayoutFault::kChannels || fault == LayoutFault::kFrameSize) {
    return std::string(text) + " (only --raw keeps it)";
  }
  return text;
}

// The frames to write and the controller's configuration for them. -l takes
// fractions as vgmstream-cli does: 2.5 is the intro and two and a half passes
// of the loop, so the fade starts half-way through the third.
OutputPlan MakePlan(Decoder* dec, const DecodeOptions& options, OutputFormat format, uint32_t* decodableFrames) {
  OutputSettings settings;
  settings.loops = options.loops;
  settings.fadeSeconds = options.noFade ? 0 : options.fadeSeconds;
  settings.ignoreLoop = options.ignoreLoop;
  settings.loopChunk = options.loopChunk;
  return PlanWrittenOutput(dec, settings, format == OutputFormat::kWave, decodableFrames);
}

// Renders the whole plan through `fade` into `writer`; false when a write
// failed. `written` counts the frames handed to the writer.
bool RenderInto(LoopFade* fade, const Decoder* dec, const OutputPlan& plan, SoundWriter* writer,
                const ProgressFn& progress, uint64_t* written) {
  const uint32_t blockAlign = GetBlockAlign(dec);
  const uint32_t callFrames = plan.fadeFrames == 0 ? kUnfadedRenderFrames : kRenderFrames;
  const size_t callBytes = size_t{callFrames} * blockAlign;
  const size_t calls =
      std::max<size_t>(1, std::min<size_t>(kWriteCalls * kRenderFrames / callFrames, kWriteBytes / callBytes));
  const uint32_t batchFrames = static_cast<uint32_t>(calls) * callFrames;
  const size_t batchBytes = size_t{batchFrames} * blockAlign;
  // Room for a batch taken up to the writer's next boundary, and one call
  // more; kept by the thread for the next file of a batch.
  static thread_local std::vector<uint8_t> chunk;
  if (chunk.size() < batchBytes + kAlignedWrite + callBytes) chunk.resize(batchBytes + kAlignedWrite + callBytes);
  if (!writer->Begin(plan.frames, plan.loopStart, plan.loopFrames, batchFrames)) return false;
  uint64_t handed = 0;  // bytes given to the writer
  for (size_t held = 0;;) {
    const uint32_t frames = RenderWithFade(fade, chunk.data() + held, callFrames);
    held += size_t{frames} * blockAlign;
    // A short count is the end of the sound, as it is for a player host.
    const bool end = frames < callFrames;
    const size_t due = writer->NextWriteBytes(batchBytes);
    if (held > 0 && (end || held >= due)) {
      const size_t out = end ? held : due;
      if (!writer->Write(chunk.data(), out)) return false;
      handed += out;
      *written = handed / blockAlign;
      // What ran past the boundary, less than one call, starts the next batch.
      memmove(chunk.data(), chunk.data() + out, held - out);
      held -= out;
      if (progress) progress(*written, plan.frames);
    }
    if (end) return true;
  }
}

// Stored PCM that plays once through as it lies: its data are copied, not
// decoded, into a WAVE or bare PCM file (a stream goes the usual way). The
// frames are those the decode would give: the header's, or fewer where the
// file ends first.
bool CopiesStoredFrames(const Decoder* dec, const OutputPlan& plan, OutputFormat format, bool stream) {
  return GetCodecId(dec) == kCodecRawPcm && format != OutputFormat::kFlac && !stream &&
         plan.frames == GetTotalFrames(dec) && plan.fadeFrames == 0;
}

// False where the input cannot be opened again or read: it is then decoded.
bool CopyStoredFrames(const std::string& input, const Decoder* dec, const OutputPlan& plan, SoundWriter* writer,
                      const ProgressFn& progress, uint64_t* written, bool* copied) {
  *copied = false;
  const int from = OpenForReading(ReadablePath(input));
  FileFacts info;
  if (from < 0) return true;
  if (!StatDescriptor(from, &info) || !info.regular) {
    CloseDescriptor(from);
    return true;
  }
  *copied = true;
  const uint64_t offset = GetDataOffset(dec);
  const uint64_t held = info.size > offset ? info.size - offset : 0;
  const uint64_t frames = std::min<uint64_t>(plan.frames, held / GetBlockAlign(dec));
  bool ok = writer->Begin(plan.frames, plan.loopStart, plan.loopFrames, kRenderFrames) &&
            writer->CopyFrames(from, offset, frames, [&](uint64_t done) {
              *written = done;
              if (progress) progress(done, plan.frames);
            });
  *written = ok ? frames : *written;
  CloseDescriptor(from);
  return ok;
}

// Why the plan cannot be written in `format`, or empty.
std::string PlanProblem(const Decoder* dec, const OutputPlan& plan, OutputFormat format) {
  const PlanFault fault = CheckPlan(plan, GetBlockAlign(dec), format == OutputFormat::kWave);
  if (fault == PlanFault::kNone) return "";
  char text[160];
  DescribePlanFault(fault, plan, GetBlockAlign(dec), text, sizeof text);
  return std::string(text) + (fault == PlanFault::kWaveTooLong ? "; write FLAC (--format flac) or --raw" : "");
}

}  // namespace

bool DecodeSound(const std::string& input, const std::string& output, OutputFormat format,
                 const DecodeOptions& options, Report* report, const ProgressFn& progress) {
  FileFacts existing;
  if (!output.empty() && !options.overwrite && StatPath(output, &existing) && existing.regular) {
    report->Kept(input, output);
    return false;
  }
  OpenedSound sound;
  if (!OpenSound(input, options.policy, &sound, report)) return false;
  Decoder* dec = sound.decoder;
  std::string error = LayoutProblem(dec, format);
  uint32_t decodable = GetTotalFrames(dec);
  const OutputPlan plan = error.empty() ? MakePlan(dec, options, format, &decodable) : OutputPlan{};
  if (error.empty()) error = PlanProblem(dec, plan, format);
  LoopFade* fade = error.empty() ? CreateLoopFade(dec) : nullptr;
  if (error.empty() && fade == nullptr) error = "out of memory";
  bool ok = false;
  bool quiet = false;  // the reader of a stream went away
  Destination out;
  if (fade != nullptr && !out.Open(output, !options.overwrite)) {
    report->StopWhenFull(errno);
    error = "cannot create " + output + ": " + strerror(errno);
  }
  if (fade != nullptr && out.fd >= 0) {
    ApplyOutputPlan(fade, plan);
    SoundWriter writer(out.fd, out.stream, format, LayoutOf(dec));
    uint64_t written = 0;
    bool copied = false;
    bool rendered = CopiesStoredFrames(dec, plan, format, out.stream) &&
                    CopyStoredFrames(input, dec, plan, &writer, progress, &written, &copied);
    if (!copied) rendered = RenderInto(fade, dec, plan, &writer, progress, &written);
    const uint32_t reached = copied ? static_cast<uint32_t>(written) : GetCurrentFrame(dec);
    if (rendered && written == 0 && plan.frames > 0) {
      error = "nothing decodes: " + MissingDataWarning(dec, reached);
    } else if (!rendered || !writer.Finish(written) || !out.Close()) {
      quiet = out.stream && writer.systemError() == EPIPE;
      report->StopWhenFull(writer.systemError() != 0 ? writer.systemError() : errno);
      const std::string why = writer.ErrorText().empty() ? strerror(errno) : writer.ErrorText();
      error = written == 0 && writer.systemError() == 0 ? why : "cannot write " + out.name + ": " + why;
    } else {
      ok = true;
      if (plan.loopDropped) {
        char text[200];
        DescribeDroppedLoop(dec, decodable, text, sizeof text);
        report->Warn(input, text);
      }
      const bool early = (written < plan.frames || decodable < GetTotalFrames(dec)) && reached < GetTotalFrames(dec);
      const std::string missing = MissingDataWarning(dec, early ? reached : GetTotalFrames(dec));
      if (!missing.empty()) {
        const bool padded = written < plan.frames && out.stream && format == OutputFormat::kWave;
        report->Warn(input, missing + (padded ? "; silence fills the rest of the stated length" : ""));
      }
      const std::string excess = ExcessDataWarning(dec);
      if (!excess.empty()) report->Warn(input, excess);
      if (!out.stream && !out.file.Commit(options.overwrite)) {
        ok = false;
        if (errno == EEXIST) report->Kept(input, output);
        error = errno == EEXIST ? "" : "cannot create " + output + ": " + strerror(errno);
      }
    }
  }
  DestroyLoopFade(fade);
  CloseSound(&sound);
  if (quiet) return true;
  if (!ok && !error.empty()) report->Error(input, error);
  return ok;
}
