// Rendering through the loop-and-fade controller and writing the frames out.
#include "cli/sound_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "cli/pending_file.h"
#include "cli/platform.h"
#include "cli/stored_copy.h"
#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "platform/byte_order.h"

namespace {

// The player components render in calls of this many frames; the fade's gain
// changes only between calls, so the same size gives the same samples.
constexpr uint32_t kRenderFrames = 1024;
// The output leaves up to this many calls at a time, in few large writes...
constexpr uint32_t kWriteCalls = 16;
// ...as long as they hold no more than this (unless one call needs more).
constexpr size_t kWriteBytes = 4u << 20;
// WAVE and bare PCM leave in writes that end on boundaries of this size.
constexpr size_t kAlignedWrite = 64u << 10;
// What a RIFF header can count: everything after its first 8 bytes.
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;
constexpr uint32_t kSmplBytes = 60;

// Why the decoder's sample layout cannot be written in `format`, or empty.
std::string LayoutProblem(const Decoder* dec, OutputFormat format) {
  const uint32_t bits = GetBitsPerSample(dec);
  const uint32_t channels = GetChannels(dec);
  if (format == OutputFormat::kRaw) return "";
  if (GetSampleRate(dec) == 0) return "the file gives a sample rate of 0";
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return "cannot write " + std::to_string(bits) + "-bit samples (only --raw keeps them)";
  }
  if (channels == 0 || GetBlockAlign(dec) != channels * (bits / 8)) {
    return "its frame size (" + std::to_string(GetBlockAlign(dec)) + " bytes) does not match " +
           std::to_string(channels) + " channels of " + std::to_string(bits) + " bits (only --raw keeps it)";
  }
  if (format == OutputFormat::kFlac && bits == 32) return "FLAC cannot hold 32-bit samples; write WAVE";
  return "";
}

// The core's little-endian samples as full-scale 32-bit integers for
// libsndfile's int writer; 8-bit samples come unsigned and become signed.
void ToFullScale(const uint8_t* in, uint32_t samples, uint32_t bits, int32_t* out) {
  for (uint32_t i = 0; i < samples; ++i) {
    uint32_t v;
    if (bits == 8) {
      v = static_cast<uint32_t>(in[i] ^ 0x80) << 24;
    } else if (bits == 16) {
      v = (static_cast<uint32_t>(in[2 * i]) << 16) | (static_cast<uint32_t>(in[2 * i + 1]) << 24);
    } else {
      v = (static_cast<uint32_t>(in[3 * i]) << 8) | (static_cast<uint32_t>(in[3 * i + 1]) << 16) |
          (static_cast<uint32_t>(in[3 * i + 2]) << 24);
    }
    out[i] = static_cast<int32_t>(v);
  }
}

// A descriptor that keeps the errno of its first failed write.
struct Sink {
  int fd;
  int error = 0;

  bool Write(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0 && error == 0) {
      const int64_t put = WriteDescriptor(fd, p, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        break;
      }
      p += put;
      size -= static_cast<size_t>(put);
    }
    return error == 0;
  }
};

// libsndfile writes FLAC through these, so that a failed write keeps its errno.
sf_count_t SinkLength(void* user) {
  FileFacts info;
  return StatDescriptor(static_cast<Sink*>(user)->fd, &info) && info.regular ? static_cast<sf_count_t>(info.size) : -1;
}
sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
  return lseek(static_cast<Sink*>(user)->fd, offset, whence);
}
sf_count_t SinkRead(void* buffer, sf_count_t count, void* user) {
  const ssize_t got = read(static_cast<Sink*>(user)->fd, buffer, static_cast<size_t>(count));
  return got < 0 ? 0 : got;
}
sf_count_t SinkWrite(const void* data, sf_count_t count, void* user) {
  return static_cast<Sink*>(user)->Write(data, static_cast<size_t>(count)) ? count : 0;
}
sf_count_t SinkTell(void* user) { return lseek(static_cast<Sink*>(user)->fd, 0, SEEK_CUR); }

// The RIFF size of a WAVE file of `frames` frames, with a "smpl" chunk or not.
uint64_t RiffSize(uint32_t blockAlign, uint64_t frames, bool loop) {
  const uint64_t data = frames * blockAlign;
  return 4 + (8 + 16) + (loop ? 8 + kSmplBytes : 0) + 8 + data + (data & 1);
}

// Writes little-endian fields and tags one after another.
struct FieldWriter {
  uint8_t* p;
  void Tag(const char* tag) {
    memcpy(p, tag, 4);
    p += 4;
  }
  void U16(uint32_t v) {
    WriteLE16(p, v);
    p += 2;
  }
  void U32(uint32_t v) {
    WriteLE32(p, v);
    p += 4;
  }
};

// The canonical header (with a "smpl" chunk for a loop, as samplers read it)
// for `frames` frames.
std::vector<uint8_t> WaveHeader(const Decoder* dec, uint64_t frames, uint32_t loopStart, uint32_t loopFrames) {
  const uint32_t blockAlign = GetBlockAlign(dec);
  const uint32_t rate = GetSampleRate(dec);
  std::vector<uint8_t> header(44 + (loopFrames != 0 ? 8 + kSmplBytes : 0));
  FieldWriter h{header.data()};
  h.Tag("RIFF");
  h.U32(static_cast<uint32_t>(RiffSize(blockAlign, frames, loopFrames != 0)));
  h.Tag("WAVE");
  h.Tag("fmt ");
  h.U32(16);
  h.U16(1);  // integer PCM
  h.U16(GetChannels(dec));
  h.U32(rate);
  h.U32(rate * blockAlign);
  h.U16(blockAlign);
  h.U16(GetBitsPerSample(dec));
  if (loopFrames != 0) {
    h.Tag("smpl");
    h.U32(kSmplBytes);
    h.U32(0);  // manufacturer
    h.U32(0);  // product
    h.U32(static_cast<uint32_t>(1000000000u / rate));  // sample period in ns
    h.U32(60);  // unity note: middle C
    h.U32(0);   // pitch fraction
    h.U32(0);   // SMPTE format
    h.U32(0);   // SMPTE offset
    h.U32(1);   // one loop
    h.U32(0);   // no sampler data
    h.U32(0);   // cue point id
    h.U32(0);   // forward
    h.U32(loopStart);
    h.U32(loopStart + loopFrames - 1);  // the last frame of the loop, inclusive
    h.U32(0);  // fraction
    h.U32(0);  // repeat without end
  }
  h.Tag("data");
  h.U32(static_cast<uint32_t>(frames * blockAlign));
  return header;
}

// Where the frames go: a WAVE header of our own (libsndfile cannot write one
// that states its length to a pipe) or libsndfile's FLAC, or bare PCM.
class SoundWriter {
 public:
  SoundWriter(int fd, bool stream, OutputFormat format, const Decoder* dec)
      : sink_{fd}, stream_(stream), format_(format), dec_(dec), bits_(GetBitsPerSample(dec)),
        blockAlign_(GetBlockAlign(dec)), channels_(GetChannels(dec)) {}
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;
  ~SoundWriter() {
    if (flac_ != nullptr) sf_close(flac_);
  }

  // `frames` is the length a header states; a loop region goes into "smpl".
  bool Begin(uint64_t frames, uint32_t loopStart, uint32_t loopFrames, size_t batchFrames) {
    stated_ = frames;
    loopStart_ = loopStart;
    loopFrames_ = loopFrames;
    if (format_ == OutputFormat::kWave) headerBytes_ = WaveHeader(dec_, frames, loopStart, loopFrames).size();
    if (format_ != OutputFormat::kFlac) return true;
    SF_INFO info = {};
    info.samplerate = static_cast<int>(GetSampleRate(dec_));
    info.channels = static_cast<int>(channels_);
    info.format = SF_FORMAT_FLAC | (bits_ == 8 ? SF_FORMAT_PCM_S8 : bits_ == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SF_VIRTUAL_IO io = {SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
    flac_ = sf_open_virtual(&io, SFM_WRITE, &info, &sink_);
    if (flac_ == nullptr) {
      message_ = std::string("cannot encode: ") + sf_strerror(nullptr);
      return false;
    }
    converted_.resize(batchFrames * channels_);
    return true;
  }

  // The bytes the next Write should hand over, at least `atLeast`: for WAVE
  // and bare PCM up to a boundary of kAlignedWrite in the file, since the
  // page cache takes writes that start and end on its pages for much less
  // time; FLAC takes what it is given, in whole frames.
  size_t NextWriteBytes(size_t atLeast) const {
    if (format_ == OutputFormat::kFlac) return atLeast;
    const uint64_t at = headerBytes_ + dataWritten_;
    return static_cast<size_t>((at + atLeast + kAlignedWrite - 1) / kAlignedWrite * kAlignedWrite - at);
  }

  // `bytes` bytes of frames; for FLAC whole frames only.
  bool Write(const uint8_t* frames, size_t bytes) {
    dataWritten_ += bytes;
    switch (format_) {
      case OutputFormat::kRaw: return sink_.Write(frames, bytes);
      case OutputFormat::kWave:
        // WAVE stores little-endian samples and unsigned 8-bit ones: the core's bytes as they are.
        return (headerDone_ || PutHeader(stated_)) && sink_.Write(frames, bytes);
      default: {
        const uint32_t count = static_cast<uint32_t>(bytes / blockAlign_);
        ToFullScale(frames, count * channels_, bits_, converted_.data());
        if (sf_writef_int(flac_, converted_.data(), count) != count && message_.empty()) {
          message_ = sf_strerror(flac_);
        }
        return sink_.error == 0 && message_.empty();
      }
    }
  }

  // The frames of stored PCM as they lie in the file `from` at `offset`,
  // after the header (WAVE or bare PCM only). `progress(frames)` as they go.
  bool CopyFrames(int from, uint64_t offset, uint64_t frames, const std::function<void(uint64_t)>& progress) {
    if (format_ == OutputFormat::kWave && !headerDone_ && !PutHeader(stated_)) return false;
    const uint64_t bytes = frames * blockAlign_;
    const uint64_t copied = CopyFileBytes(from, offset, sink_.fd, headerBytes_, bytes, [&](uint64_t done) {
      if (progress) progress(done / blockAlign_);
    });
    dataWritten_ += copied;
    if (copied == bytes) return true;
    // A read or write failed, or the file shrank while it was copied.
    sink_.error = errno != 0 ? errno : EIO;
    return false;
  }

  // Ends the output after `written` frames. A file's header is made to state
  // them; a stream's header already stated `stated`, so silence fills the rest.
  bool Finish(uint64_t written) {
    if (format_ == OutputFormat::kRaw) return true;
    if (format_ == OutputFormat::kFlac) {
      const int result = sf_close(flac_);
      flac_ = nullptr;
      if (result != 0 && message_.empty()) message_ = sf_error_number(result);
      return sink_.error == 0 && message_.empty();
    }
    const uint64_t frames = stream_ ? stated_ : written;
    if (!headerDone_ && !PutHeader(frames)) return false;
    if (stream_) {
      const std::vector<uint8_t> silence(64 * 1024 / blockAlign_ * blockAlign_ + blockAlign_, bits_ == 8 ? 0x80 : 0);
      const uint64_t frameRoom = silence.size() / blockAlign_;
      for (uint64_t left = stated_ > written ? stated_ - written : 0; left > 0;) {
        const uint64_t n = left < frameRoom ? left : frameRoom;
        if (!sink_.Write(silence.data(), static_cast<size_t>(n) * blockAlign_)) return false;
        left -= n;
      }
    } else if (written != stated_) {
      const std::vector<uint8_t> header = WaveHeader(dec_, written, loopStart_, loopFrames_);
      if (WriteAt(sink_.fd, header.data(), header.size(), 0) != static_cast<int64_t>(header.size())) {
        sink_.error = errno != 0 ? errno : EIO;
        return false;
      }
    }
    const uint8_t pad = 0;  // a chunk of odd size is followed by one byte
    return (frames * blockAlign_ % 2 == 0 || sink_.Write(&pad, 1));
  }

  int systemError() const { return sink_.error; }
  std::string ErrorText() const { return sink_.error != 0 ? strerror(sink_.error) : message_; }

 private:
  bool PutHeader(uint64_t frames) {
    headerDone_ = true;
    const std::vector<uint8_t> header = WaveHeader(dec_, frames, loopStart_, loopFrames_);
    return sink_.Write(header.data(), header.size());
  }

  Sink sink_;
  bool stream_;
  OutputFormat format_;
  const Decoder* dec_;
  uint32_t bits_;
  uint32_t blockAlign_;
  uint32_t channels_;
  uint64_t stated_ = 0;
  uint64_t headerBytes_ = 0;  // WAVE's header, before the first frame
  uint64_t dataWritten_ = 0;
  uint32_t loopStart_ = 0;
  uint32_t loopFrames_ = 0;
  bool headerDone_ = false;
  SNDFILE* flac_ = nullptr;
  std::vector<int32_t> converted_;
  std::string message_;  // libsndfile's complaint, when no write failed
};

// The frames to write and the controller's configuration for them. -l takes
// fractions as vgmstream-cli does: 2.5 is the intro and two and a half passes
// of the loop, so the fade starts half-way through the third.
struct Plan {
  uint32_t wholeLoops;  // what LoopFade is configured with
  uint32_t fadeMs;
  uint64_t fadeStart;   // in the controller's frame count, when the sound loops
  uint64_t fadeFrames;
  uint64_t frames;      // to write
  uint32_t smplFrames;  // the loop region for -L, else 0
};

Plan MakePlan(const Decoder* dec, const DecodeOptions& options) {
  const bool once = options.ignoreLoop || options.loopChunk;
  const double loops = once ? 1 : options.loops;
  Plan plan;
  plan.wholeLoops = static_cast<uint32_t>(std::ceil(loops));
  plan.fadeMs = once || options.noFade ? 0 : options.fadeMs;
  const uint64_t total = GetTotalFrames(dec);
  const uint64_t loopFrames = GetLoopFrames(dec);
  plan.smplFrames = options.loopChunk && !options.ignoreLoop ? static_cast<uint32_t>(loopFrames) : 0;
  if (loopFrames == 0) {
    plan.fadeStart = total;
    plan.fadeFrames = 0;
    plan.frames = total;
    return plan;
  }
  plan.fadeStart = total - loopFrames + static_cast<uint64_t>(std::floor(loops * static_cast<double>(loopFrames)));
  // As LoopFade counts it: MulDiv(fadeMs, rate, 1000), rounded to nearest.
  plan.fadeFrames = (uint64_t{plan.fadeMs} * GetSampleRate(dec) + 500) / 1000;
  plan.frames = plan.fadeStart + plan.fadeFrames;
  return plan;
}

// Renders the whole plan through `fade` into `writer`; false when a write
// failed. `written` counts the frames handed to the writer.
bool RenderInto(LoopFade* fade, const Decoder* dec, const Plan& plan, SoundWriter* writer, const ProgressFn& progress,
                uint64_t* written) {
  const uint32_t blockAlign = GetBlockAlign(dec);
  const size_t callBytes = size_t{kRenderFrames} * blockAlign;
  const size_t calls = std::max<size_t>(1, std::min<size_t>(kWriteCalls, kWriteBytes / callBytes));
  const uint32_t batchFrames = static_cast<uint32_t>(calls) * kRenderFrames;
  const size_t batchBytes = size_t{batchFrames} * blockAlign;
  // Room for a batch taken up to the writer's next boundary, and one call more.
  std::vector<uint8_t> chunk(batchBytes + kAlignedWrite + callBytes);
  if (!writer->Begin(plan.frames, GetTotalFrames(dec) - plan.smplFrames, plan.smplFrames, batchFrames)) return false;
  uint64_t handed = 0;  // bytes given to the writer
  for (size_t held = 0;;) {
    const uint32_t frames = RenderWithFade(fade, chunk.data() + held, kRenderFrames);
    held += size_t{frames} * blockAlign;
    // A short count is the end of the sound, as it is for a player host.
    const bool end = frames < kRenderFrames;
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
bool CopiesStoredFrames(const Decoder* dec, const Plan& plan, OutputFormat format, bool stream) {
  return GetCodecId(dec) == kCodecRawPcm && format != OutputFormat::kFlac && !stream &&
         plan.frames == GetTotalFrames(dec) && plan.fadeFrames == 0;
}

// False where the input cannot be opened again or read: it is then decoded.
bool CopyStoredFrames(const std::string& input, const Decoder* dec, const Plan& plan, SoundWriter* writer,
                      const ProgressFn& progress, uint64_t* written, bool* copied) {
  *copied = false;
  const int from = OpenForReading(ReadablePath(input));
  FileFacts info;
  if (from < 0) return true;
  if (!StatDescriptor(from, &info) || !info.regular) {
    close(from);
    return true;
  }
  *copied = true;
  const uint64_t offset = GetDataOffset(dec);
  const uint64_t held = info.size > offset ? info.size - offset : 0;
  const uint64_t frames = std::min<uint64_t>(plan.frames, held / GetBlockAlign(dec));
  bool ok = writer->Begin(plan.frames, GetTotalFrames(dec) - plan.smplFrames, plan.smplFrames, kRenderFrames) &&
            writer->CopyFrames(from, offset, frames, [&](uint64_t done) {
              *written = done;
              if (progress) progress(done, plan.frames);
            });
  *written = ok ? frames : *written;
  close(from);
  return ok;
}

// Why the plan cannot be written in `format`, or empty.
std::string PlanProblem(const Decoder* dec, const Plan& plan, OutputFormat format) {
  // Frame positions are 32-bit, in the controller as in the decoder, and the
  // controller's fade length a signed 32-bit count.
  if (plan.frames > 0xFFFFFFFFull || plan.fadeFrames > 0x7FFFFFFFull) {
    return "too long: with these loops and this fade the sound would pass 2^32 frames";
  }
  const uint32_t blockAlign = GetBlockAlign(dec);
  if (format == OutputFormat::kWave && RiffSize(blockAlign, plan.frames, plan.smplFrames != 0) > kMaxRiffSize) {
    return "too long for a WAVE file: " + FormatBytes(plan.frames * blockAlign) +
           " of sound, over the 4 GiB a WAVE file can hold; write FLAC (--format flac) or --raw";
  }
  return "";
}

// Where the bytes go: standard output, a device or pipe that -o names
// (written in place, as a stream), or a file that appears when complete.
struct Destination {
  std::string name;  // for messages
  bool stream = false;
  int fd = -1;
  int ownFd = -1;  // a device opened here
  PendingFile file;

  ~Destination() {
    if (ownFd >= 0) close(ownFd);
  }
  bool Open(const std::string& output) {
    name = output.empty() ? "standard output" : output;
    FileFacts info;
    if (output.empty()) {
      stream = true;
      fd = STDOUT_FILENO;
      return true;
    }
    if (StatPath(output, &info) && !info.regular && !info.directory) {
      stream = true;
      fd = ownFd = OpenForWriting(output);
      return fd >= 0;
    }
    if (output.find_first_of(kPathSeparators) != std::string::npos) {
      std::error_code code;
      std::filesystem::create_directories(PathOf(output).parent_path(), code);
    }
    if (!file.Create(output)) return false;
    fd = file.fd();
    return true;
  }
  bool Close() { return stream || file.Close(); }
};

}  // namespace

bool DecodeSound(const std::string& input, const std::string& output, OutputFormat format,
                 const DecodeOptions& options, Report* report, const ProgressFn& progress) {
  FileFacts existing;
  if (!output.empty() && !options.overwrite && StatPath(output, &existing) && existing.regular) {
    report->Error(input, KeptExisting(output));
    return false;
  }
  OpenedSound sound;
  if (!OpenSound(input, options.policy, &sound, report)) return false;
  Decoder* dec = sound.decoder;
  const Plan plan = MakePlan(dec, options);
  std::string error = LayoutProblem(dec, format);
  if (error.empty()) error = PlanProblem(dec, plan, format);
  LoopFade* fade = error.empty() ? CreateLoopFade(dec) : nullptr;
  if (error.empty() && fade == nullptr) error = "out of memory";
  bool ok = false;
  bool quiet = false;  // the reader of a stream went away
  Destination out;
  if (fade != nullptr && !out.Open(output)) error = "cannot create " + output + ": " + strerror(errno);
  if (fade != nullptr && out.fd >= 0) {
    ConfigureLoopFade(fade, plan.wholeLoops, plan.fadeMs);
    if (fade->fading) fade->fadeStart = static_cast<uint32_t>(plan.fadeStart);
    SoundWriter writer(out.fd, out.stream, format, dec);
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
      const std::string why = writer.ErrorText().empty() ? strerror(errno) : writer.ErrorText();
      error = written == 0 && writer.systemError() == 0 ? why : "cannot write " + out.name + ": " + why;
    } else {
      ok = true;
      const bool early = written < plan.frames && reached < GetTotalFrames(dec);
      const std::string missing = MissingDataWarning(dec, early ? reached : GetTotalFrames(dec));
      if (!missing.empty()) {
        const bool padded = early && out.stream && format == OutputFormat::kWave;
        report->Warn(input, missing + (padded ? "; silence fills the rest of the stated length" : ""));
      }
      if (!out.stream && !out.file.Commit(options.overwrite)) {
        ok = false;
        error = errno == EEXIST ? KeptExisting(output)
                                : "cannot create " + output + ": " + strerror(errno);
      }
    }
  }
  DestroyLoopFade(fade);
  CloseSound(&sound);
  if (quiet) return true;
  if (!ok) report->Error(input, error);
  return ok;
}
