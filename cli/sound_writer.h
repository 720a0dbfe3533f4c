// Where a decode's frames go: a WAVE file of our own header (libsndfile
// cannot write one that states its length to a pipe), libsndfile's FLAC, or
// bare PCM, on one descriptor.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/output_names.h"
#include "loopfade/wave_header.h"

// A descriptor that keeps the errno of its first failed write.
struct Sink {
  int fd;
  int error = 0;

  bool Write(const void* data, size_t size);
};

class SoundWriter {
 public:
  // `stream`: the descriptor cannot seek back, so a header states its length up front.
  SoundWriter(int fd, bool stream, OutputFormat format, const SampleLayout& layout)
      : sink_{fd}, stream_(stream), format_(format), layout_(layout) {}
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;
  ~SoundWriter();

  // `frames` is the length a header states; a loop region goes into "smpl".
  bool Begin(uint64_t frames, uint32_t loopStart, uint32_t loopFrames, size_t batchFrames);
  // The bytes the next Write should hand over, at least `atLeast`: for WAVE
  // and bare PCM up to a boundary of kAlignedWrite in the file, since the
  // page cache takes writes that start and end on its pages for much less
  // time; FLAC takes what it is given, in whole frames.
  size_t NextWriteBytes(size_t atLeast) const;
  // `bytes` bytes of frames; for FLAC whole frames only.
  bool Write(const uint8_t* frames, size_t bytes);
  // The frames of stored PCM as they lie in the file `from` at `offset`,
  // after the header (WAVE or bare PCM only). `progress(frames)` as they go.
  bool CopyFrames(int from, uint64_t offset, uint64_t frames, const std::function<void(uint64_t)>& progress);
  // Ends the output after `written` frames. A file's header is made to state
  // them; a stream's header already stated its length, so silence fills the rest.
  bool Finish(uint64_t written);

  int systemError() const { return sink_.error; }
  std::string ErrorText() const;

  // WAVE and bare PCM leave in writes that end on boundaries of this size.
  static constexpr size_t kAlignedWrite = 64u << 10;

 private:
  bool PutHeader(uint64_t frames);

  Sink sink_;
  bool stream_;
  OutputFormat format_;
  SampleLayout layout_;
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
