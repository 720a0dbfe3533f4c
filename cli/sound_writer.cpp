/*
 * Puts decoded frames on one descriptor: WAVE and bare PCM bytes go out unchanged, while FLAC
 * samples are widened to 32 bits and encoded by libsndfile, which writes back through the Sink.
 * Begin comes first, then the frames by Write or CopyFrames, then Finish. The WAVE header waits
 * for the first frames, or for Finish if none came. The Sink's error is shared by these paths and,
 * once set, stops further writes through it.
 */
#include "cli/sound_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/platform.h"
#include "cli/stored_copy.h"

namespace {

// The core's little-endian samples as full-scale 32-bit integers for
// libsndfile's int writer; 8-bit samples come unsigned and become signed.
void ToFullScale(const uint8_t* in, uint32_t samples, uint32_t bits, int32_t* out) {
  for (uint32_t i = 0; i < samples; ++i) {
    uint32_t v;
    if (bits == 8) {
      // Flipping the top bit moves the midpoint to zero: 0x80 becomes 0, and 0x00 becomes the most
      // negative 32-bit value.
      v = static_cast<uint32_t>(in[i] ^ 0x80) << 24;
    } else if (bits == 16) {
      // The sample fills the top bits and the rest stay zero: bytes 34 12 become 0x12340000.
      v = (static_cast<uint32_t>(in[2 * i]) << 16) | (static_cast<uint32_t>(in[2 * i + 1]) << 24);
    } else {
      v = (static_cast<uint32_t>(in[3 * i]) << 8) | (static_cast<uint32_t>(in[3 * i + 1]) << 16) |
          (static_cast<uint32_t>(in[3 * i + 2]) << 24);
    }
    out[i] = static_cast<int32_t>(v);
  }
}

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
  // Sink::Write delivers everything or fails, so libsndfile sees the full count or 0; the reason
  // stays in the Sink's error.
  return static_cast<Sink*>(user)->Write(data, static_cast<size_t>(count)) ? count : 0;
}
sf_count_t SinkTell(void* user) { return lseek(static_cast<Sink*>(user)->fd, 0, SEEK_CUR); }

}  // namespace

bool Sink::Write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0 && error == 0) {
    const int64_t put = WriteDescriptor(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it counts as EIO; otherwise the loop would never
    // end.
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    p += put;
    size -= static_cast<size_t>(put);
  }
  return error == 0;
}

SoundWriter::~SoundWriter() {
  // Reached with an open encoder only when Finish did not close it. Closing may still write
  // through sink_, so the descriptor has to outlive the writer.
  if (flac_ != nullptr) sf_close(flac_);
}

bool SoundWriter::Begin(uint64_t frames, uint32_t loopStart, uint32_t loopFrames, size_t batchFrames) {
  stated_ = frames;
  loopStart_ = loopStart;
  loopFrames_ = loopFrames;
  // Set before the header is written, so that NextWriteBytes already allows for it when sizing the
  // first write.
  if (format_ == OutputFormat::kWave) headerBytes_ = WaveHeaderBytes(loopFrames != 0);
  if (format_ != OutputFormat::kFlac) return true;
  const uint32_t bits = layout_.bitsPerSample;
  SF_INFO info = {};
  info.samplerate = static_cast<int>(layout_.sampleRate);
  info.channels = static_cast<int>(layout_.channels);
  info.format = SF_FORMAT_FLAC | (bits == 8 ? SF_FORMAT_PCM_S8 : bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  SF_VIRTUAL_IO io = {SinkLength, SinkSeek, SinkRead, SinkWrite, SinkTell};
  // libsndfile keeps the address of sink_ for its callbacks, which holds because a SoundWriter
  // cannot be copied.
  flac_ = sf_open_virtual(&io, SFM_WRITE, &info, &sink_);
  if (flac_ == nullptr) {
    message_ = std::string("cannot encode: ") + sf_strerror(nullptr);
    return false;
  }
  // Room for one batch: a FLAC Write must not bring more than batchFrames frames.
  converted_.resize(batchFrames * layout_.channels);
  return true;
}

size_t SoundWriter::NextWriteBytes(size_t atLeast) const {
  if (format_ == OutputFormat::kFlac) return atLeast;
  const uint64_t at = headerBytes_ + dataWritten_;
  // Rounds the end of the write up to a boundary. With 100 bytes out and atLeast 1000, 66635 /
  // 65536 gives 1, so the answer is 65436. The end may fall inside a frame.
  return static_cast<size_t>((at + atLeast + kAlignedWrite - 1) / kAlignedWrite * kAlignedWrite - at);
}

bool SoundWriter::Write(const uint8_t* frames, size_t bytes) {
  dataWritten_ += bytes;
  switch (format_) {
    case OutputFormat::kRaw: return sink_.Write(frames, bytes);
    case OutputFormat::kWave:
      // WAVE stores little-endian samples and unsigned 8-bit ones: the core's bytes as they are.
      return (headerDone_ || PutHeader(stated_)) && sink_.Write(frames, bytes);
    default: {
      const uint32_t count = static_cast<uint32_t>(bytes / layout_.blockAlign);
      ToFullScale(frames, count * layout_.channels, layout_.bitsPerSample, converted_.data());
      if (sf_writef_int(flac_, converted_.data(), count) != count && message_.empty()) {
        message_ = sf_strerror(flac_);
      }
      return sink_.error == 0 && message_.empty();
    }
  }
}

bool SoundWriter::CopyFrames(int from, uint64_t offset, uint64_t frames,
                             const std::function<void(uint64_t)>& progress) {
  // The header has to go first, since the copy is told that the output stands at headerBytes_; for
  // the same reason no Write may precede it.
  if (format_ == OutputFormat::kWave && !headerDone_ && !PutHeader(stated_)) return false;
  const uint32_t blockAlign = layout_.blockAlign;
  const uint64_t bytes = frames * blockAlign;
  const uint64_t copied = CopyFileBytes(from, offset, sink_.fd, headerBytes_, bytes, [&](uint64_t done) {
    if (progress) progress(done / blockAlign);
  });
  dataWritten_ += copied;
  if (copied == bytes) return true;
  // A read or write failed, or the file shrank while it was copied.
  sink_.error = errno != 0 ? errno : EIO;
  return false;
}

bool SoundWriter::Finish(uint64_t written) {
  if (format_ == OutputFormat::kRaw) return true;
  if (format_ == OutputFormat::kFlac) {
    // Closing flushes what the encoder still holds, so a write can first fail here; both the
    // result and the sink are checked.
    const int result = sf_close(flac_);
    flac_ = nullptr;
    if (result != 0 && message_.empty()) message_ = sf_error_number(result);
    return sink_.error == 0 && message_.empty();
  }
  const uint32_t blockAlign = layout_.blockAlign;
  const uint64_t frames = stream_ ? stated_ : written;
  if (!headerDone_ && !PutHeader(frames)) return false;
  if (stream_) {
    // Whole frames, and at least one whatever the frame size: with 6-byte frames, 65532 + 6 bytes
    // make 10923 frames. Unsigned 8-bit silence is 0x80.
    const std::vector<uint8_t> silence(64 * 1024 / blockAlign * blockAlign + blockAlign,
                                       layout_.bitsPerSample == 8 ? 0x80 : 0);
    const uint64_t frameRoom = silence.size() / blockAlign;
    for (uint64_t left = stated_ > written ? stated_ - written : 0; left > 0;) {
      const uint64_t n = left < frameRoom ? left : frameRoom;
      if (!sink_.Write(silence.data(), static_cast<size_t>(n) * blockAlign)) return false;
      left -= n;
    }
  } else if (written != stated_) {
    uint8_t header[kWaveHeaderBytes + kSmplChunkBytes];
    const uint32_t size = WriteWaveHeader(header, layout_, written, loopStart_, loopFrames_);
    // Layout and loop are those of the first header, so only the lengths change in place.
    if (WriteAt(sink_.fd, header, size, 0) != static_cast<int64_t>(size)) {
      sink_.error = errno != 0 ? errno : EIO;
      return false;
    }
  }
  const uint8_t pad = 0;  // a chunk of odd size is followed by one byte
  // Silence counts too: 9 bytes of data get a pad byte, 10 do not.
  return (frames * blockAlign % 2 == 0 || sink_.Write(&pad, 1));
}

// The errno wins, as a libsndfile message may be only the consequence of a failed write.
std::string SoundWriter::ErrorText() const { return sink_.error != 0 ? strerror(sink_.error) : message_; }

bool SoundWriter::PutHeader(uint64_t frames) {
  headerDone_ = true;
  uint8_t header[kWaveHeaderBytes + kSmplChunkBytes];
  const uint32_t size = WriteWaveHeader(header, layout_, frames, loopStart_, loopFrames_);
  return sink_.Write(header, size);
}
