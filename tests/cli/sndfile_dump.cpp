// Reads a sound file through libsndfile, as an independent reader of what the
// tool writes:
//
//   sndfile_dump FILE
//
// prints "frames RATE CHANNELS FRAMES", "loop START END" for each loop of an
// instrument chunk, then "samples" and every sample as a 16-bit integer.
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sndfile_dump FILE\n");
    return 2;
  }
  SF_INFO info = {};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr) {
    fprintf(stderr, "sndfile_dump: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  printf("frames %d %d %lld\n", info.samplerate, info.channels, static_cast<long long>(info.frames));
  SF_INSTRUMENT instrument = {};
  if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    for (int i = 0; i < instrument.loop_count && i < 16; ++i) {
      printf("loop %u %u\n", instrument.loops[i].start, instrument.loops[i].end);
    }
  }
  printf("samples\n");
  std::vector<short> samples(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
  for (sf_count_t i = 0; i < got * info.channels; ++i) printf("%d\n", samples[static_cast<size_t>(i)]);
  sf_close(file);
  return got == info.frames ? 0 : 1;
}
