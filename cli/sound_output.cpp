// Rendering through the loop-and-fade controller and writing the frames out.
#include "cli/sound_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/decoder.h"
#include "loopfade/loopfade.h"
#include "cli/pending_file.h"

namespace {

// The player components render in calls of this many frames; the fade's gain
// changes only between calls, so the same size gives the same samples.
constexpr uint32_t kRenderFrames = 1024;
// The output leaves this many calls at a time, in few large writes.
constexpr uint32_t kWriteFrames = 16 * kRenderFrames;
// What a RIFF header can count, less room for the header and a "smpl" chunk.
constexpr uint64_t kMaxWaveData = 0xFFFFFFFFull - 4096;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

const char* Extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kFlac: return ".flac";
    case OutputFormat::kRaw: return ".raw";
    default: return ".wav";
  }
}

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

int SndfileFormat(OutputFormat format, uint32_t bits) {
  if (format == OutputFormat::kFlac) {
    return SF_FORMAT_FLAC | (bits == 8 ? SF_FORMAT_PCM_S8 : bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  }
  switch (bits) {
    case 8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;  // WAVE stores 8-bit samples unsigned
    case 16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    default: return SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  }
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

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Where the frames go: libsndfile for WAVE and FLAC, the descriptor for raw PCM.
class FrameWriter {
 public:
  FrameWriter(int fd, OutputFormat format, const Decoder* dec)
      : fd_(fd), format_(format), bits_(GetBitsPerSample(dec)), blockAlign_(GetBlockAlign(dec)),
        channels_(GetChannels(dec)) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  ~FrameWriter() {
    if (file_ != nullptr) sf_close(file_);
  }

  // Opens the encoder; a loop region (start, frames) goes into a "smpl" chunk.
  bool Open(uint32_t sampleRate, uint32_t loopStart, uint32_t loopFrames, std::string* error) {
    if (format_ == OutputFormat::kRaw) return true;
    SF_INFO info = {};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels_);
    info.format = SndfileFormat(format_, bits_);
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
      *error = std::string("cannot encode: ") + sf_strerror(nullptr);
      return false;
    }
    if (loopFrames != 0) {
      SF_INSTRUMENT instrument = {};
      instrument.gain = 1;
      instrument.basenote = 60;
      instrument.key_hi = 127;
      instrument.velocity_hi = 127;
      instrument.loop_count = 1;
      instrument.loops[0].mode = SF_LOOP_FORWARD;
      instrument.loops[0].start = loopStart;
      instrument.loops[0].end = loopStart + loopFrames;
      instrument.loops[0].count = 0;  // repeat without end
      if (sf_command(file_, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
        *error = "cannot write the loop chunk";
        return false;
      }
    }
    if (format_ == OutputFormat::kFlac) converted_.resize(static_cast<size_t>(kWriteFrames) * channels_);
    return true;
  }

  bool Write(const uint8_t* frames, uint32_t count) {
    const size_t bytes = static_cast<size_t>(count) * blockAlign_;
    switch (format_) {
      case OutputFormat::kRaw: return WriteAll(fd_, frames, bytes);
      case OutputFormat::kWave:
        // WAVE stores little-endian samples and unsigned 8-bit ones: the core's bytes as they are.
        return sf_write_raw(file_, frames, static_cast<sf_count_t>(bytes)) == static_cast<sf_count_t>(bytes);
      default:
        ToFullScale(frames, count * channels_, bits_, converted_.data());
        return sf_writef_int(file_, converted_.data(), count) == count;
    }
  }

  bool Finish(std::string* error) {
    if (file_ == nullptr) return true;
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0) *error = std::string("cannot finish the file: ") + sf_error_number(result);
    return result == 0;
  }

  std::string LastError() const { return file_ != nullptr ? sf_strerror(file_) : strerror(errno); }

 private:
  int fd_;
  OutputFormat format_;
  uint32_t bits_;
  uint32_t blockAlign_;
  uint32_t channels_;
  SNDFILE* file_ = nullptr;
  std::vector<int32_t> converted_;
};

// Renders the whole sound through `fade` into `writer`.
bool RenderInto(LoopFade* fade, const Decoder* dec, OutputFormat format, FrameWriter* writer, std::string* error) {
  const uint32_t blockAlign = GetBlockAlign(dec);
  std::vector<uint8_t> chunk(static_cast<size_t>(kWriteFrames) * blockAlign);
  uint64_t written = 0;
  uint32_t held = 0;  // frames rendered into chunk, not yet written
  for (;;) {
    const uint32_t frames = RenderWithFade(fade, chunk.data() + static_cast<size_t>(held) * blockAlign, kRenderFrames);
    written += static_cast<uint64_t>(frames) * blockAlign;
    if (format == OutputFormat::kWave && written > kMaxWaveData) {
      *error = "too long for a WAVE file (over 4 GiB); write FLAC or --raw";
      return false;
    }
    held += frames;
    // A short count is the end of the sound, as it is for a player host.
    const bool end = frames < kRenderFrames;
    if (held > 0 && (end || held == kWriteFrames)) {
      if (!writer->Write(chunk.data(), held)) {
        *error = "cannot write: " + writer->LastError();
        return false;
      }
      held = 0;
    }
    if (end) return true;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string ExpandOutputPattern(const std::string& pattern, const std::string& input) {
  const std::string name = BaseName(input);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?' && i + 1 < pattern.size() && (pattern[i + 1] == 'f' || pattern[i + 1] == 'n')) {
      out += pattern[i + 1] == 'f' ? WithoutExtension(name) : name;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string DefaultOutput(const std::string& input, OutputFormat format) {
  const size_t slash = input.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : input.substr(0, slash + 1);
  return dir + WithoutExtension(BaseName(input)) + Extension(format);
}

bool DecodeSound(const std::string& input, const std::string& output, const DecodeOptions& options,
                 Report* report) {
  if (!options.toStdout && SameFile(input, output)) {
    report->Error(input, "the output " + output + " would replace the input; choose another -o");
    return false;
  }
  OpenedSound sound;
  if (!OpenSound(input, options.policy, &sound, report)) return false;
  Decoder* dec = sound.decoder;
  bool ok = false;
  std::string error = LayoutProblem(dec, options.format);
  const bool once = options.ignoreLoop || options.loopChunk;
  const uint32_t loops = once ? 1 : options.loops;
  const uint32_t fadeMs = once || options.noFade ? 0 : options.fadeMs;
  // Positions are 32-bit frame counts, in the controller as in the decoder.
  const uint64_t frames = GetTotalFrames(dec) + static_cast<uint64_t>(GetLoopFrames(dec)) * (loops - 1) +
                          static_cast<uint64_t>(fadeMs) * GetSampleRate(dec) / 1000;
  if (error.empty() && frames > 0xFFFFFFFFull) error = "too long: with these loops and this fade the sound would pass 2^32 frames";
  LoopFade* fade = error.empty() ? CreateLoopFade(dec) : nullptr;
  if (error.empty() && fade == nullptr) error = "out of memory";
  if (fade != nullptr) {
    ConfigureLoopFade(fade, loops, fadeMs);
    const uint32_t loopFrames = options.loopChunk ? GetLoopFrames(dec) : 0;
    PendingFile file;
    if (!options.toStdout && output.find('/') != std::string::npos) {
      std::error_code code;
      std::filesystem::create_directories(std::filesystem::path(output).parent_path(), code);
    }
    const std::string subject = options.toStdout ? "standard output" : output;
    if (!file.Create(options.toStdout ? "" : output)) {
      error = "cannot create " + subject + ": " + strerror(errno);
    } else {
      FrameWriter writer(file.fd(), options.format, dec);
      ok = writer.Open(GetSampleRate(dec), GetTotalFrames(dec) - loopFrames, loopFrames, &error) &&
           RenderInto(fade, dec, options.format, &writer, &error) && writer.Finish(&error);
      if (ok && !file.Close()) {
        ok = false;
        error = "cannot write " + subject + ": " + strerror(errno);
      }
      if (ok && options.toStdout && !CopyFileToStdout(file.tempPath())) {
        ok = false;
        error = std::string("cannot write to standard output: ") + strerror(errno);
      }
      if (ok && !options.toStdout && !file.Commit(options.overwrite)) {
        ok = false;
        error = errno == EEXIST ? output + " already exists" : "cannot create " + output + ": " + strerror(errno);
      }
    }
    DestroyLoopFade(fade);
  }
  CloseSound(&sound);
  if (!ok) report->Error(input, error);
  return ok;
}
