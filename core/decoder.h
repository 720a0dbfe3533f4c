// The decoder core: one opened game sound, decoded to interleaved linear PCM.
//
// A front end hands OpenDecoder a SoundStream over the host's file and gets
// back a Decoder, one heap block holding the format, the position, the codec
// that the container probe chose and that codec's working state. Everything
// is counted in sample frames (one sample of every channel).
#pragma once

#include <cstdint>

#include "core/bw_adpcm.h"
#include "core/dvi_adpcm.h"
#include "core/ima_adpcm.h"
#include "core/ms_adpcm.h"
#include "core/nwa.h"
#include "core/pcm.h"
#include "core/rl_dpcm.h"
#include "core/vc_xpcm.h"
#include "core/xa_adpcm.h"

// The byte source: a reference-counted stream with six operations, in slot order.
struct SoundStream;

struct SoundStreamOps {
  SoundStream* (*AddRef)(SoundStream* self);  // returns the same stream
  void (*Release)(SoundStream* self);         // the last reference destroys the stream
  uint32_t (*GetSize)(SoundStream* self);     // 0xFFFFFFFF when the size does not fit 32 bits
  uint32_t (*Read)(SoundStream* self, void* buffer, uint32_t count);  // 0 on failure or at the end
  void (*Seek)(SoundStream* self, uint32_t offset);                   // absolute
  const char* (*GetName)(SoundStream* self);  // name or path in the ANSI code page, or null
};

struct SoundStream {
  const SoundStreamOps* ops;
};

enum CodecId : uint8_t {
  kCodecRawPcm = 0,
  kCodecUlawPcm = 1,
  kCodecOkiAdpcm = 2,
  kCodecVcXpcm = 3,
  kCodecAdXpcm = 4,
  kCodecBwAdpcm = 5,
  kCodecPxAdpcm = 6,
  kCodecRlDpcm = 7,
  kCodecMsAdpcm = 8,
  kCodecDviAdpcm = 9,
  kCodecXaAdpcm = 10,
  kCodecImaAdpcm = 11,
  kCodecNwaDpcm = 12,
};

constexpr int kCodecCount = 13;

// What a per-sample decoding step returns, instead of a sample, at the end of the data.
constexpr int32_t kEndOfData = 0x66666666;

constexpr uint32_t kInputBufferSize = 16384;
constexpr uint32_t kBaseNameSize = 256;
constexpr uint32_t kMaxChannels = 6;

struct Decoder;

// Writes up to `frames` interleaved frames, returns the whole frames written.
// Never changes currentFrame.
typedef uint32_t (*DecodeFn)(Decoder* dec, uint8_t* out, uint32_t frames);
// Moves to an absolute frame and sets currentFrame.
typedef void (*SeekFn)(Decoder* dec, uint32_t frame);

// A codec's entry points, one constant record per codec.
struct CodecEntries {
  DecodeFn decode;
  SeekFn seek;
};

struct Decoder {
  DecodeFn decode;
  SeekFn seek;
  SoundStream* stream;  // owned reference
  uint32_t sampleRate;
  uint32_t pcmBytes;     // decoded length in bytes, as the container gives it
  uint32_t totalFrames;  // pcmBytes / blockAlign
  int32_t bitRate;       // average input bits per second
  uint32_t loopFrames;   // the loop is always the last loopFrames frames; 0 = no loop
  uint32_t currentFrame;  // grows past totalFrames while looping
  uint32_t streamFrame;   // where a loop-capable codec stands in its data
  uint32_t inPos;
  uint32_t inFill;
  int32_t predictor[kMaxChannels];
  uint32_t blockAlign;
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t dataOffset;
  uint32_t loopEnabled;
  int8_t stepIndex[kMaxChannels];
  uint8_t inByte;
  uint8_t bitPos;  // nibble phase in bit 0, or bit index 0..7 for the bit readers
  CodecId codecId;
  union {
    UlawState ulaw;
    BwState bw;
    MsAdpcmState msAdpcm;
    XaState xaAdpcm;
    ImaAdpcmState imaAdpcm;
    NwaState nwa;
    RlState rlDpcm;
    DviAdpcmState dviAdpcm;
    VcXpcmState vcXpcm;
  } work;
  uint8_t inBuf[kInputBufferSize];
  char baseName[kBaseNameSize];
};

// Front-end operations.
Decoder* OpenDecoder(SoundStream* source);
void CloseDecoder(Decoder* dec);
uint32_t RenderFrames(Decoder* dec, uint8_t* out, uint32_t frames);
void SeekToFrame(Decoder* dec, uint32_t frame);
void SeekToMs(Decoder* dec, int32_t ms);
int32_t GetLengthMs(const Decoder* dec);
int32_t GetLoopMs(const Decoder* dec);
uint32_t GetSampleRate(const Decoder* dec);
uint32_t GetChannels(const Decoder* dec);
uint32_t GetBitsPerSample(const Decoder* dec);
uint32_t GetBlockAlign(const Decoder* dec);
uint32_t GetTotalFrames(const Decoder* dec);
uint32_t GetCurrentFrame(const Decoder* dec);
int32_t GetBitRate(const Decoder* dec);
uint32_t GetLoopFrames(const Decoder* dec);
CodecId GetCodecId(const Decoder* dec);
const char* GetBaseName(const Decoder* dec);
void SetLoopEnabled(Decoder* dec, uint32_t enabled);
// The display name of a codec, or null for a number that names none.
const char* GetCodecName(CodecId id);

// Operations for the codecs.
void ResetDecoder(Decoder* dec);
void RefillInput(Decoder* dec);
// The refill half of ReadInputByte, out of line.
int ReadInputByteRefill(Decoder* dec);
// 0..255, or -1 at the end of the data.
inline int ReadInputByte(Decoder* dec) {
  if (dec->inPos < dec->inFill) return dec->inBuf[dec->inPos++];
  return ReadInputByteRefill(dec);
}

inline uint32_t ReadLE16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void WriteLE16(uint8_t* p, int32_t value) {
  p[0] = static_cast<uint8_t>(value & 0xFF);
  p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The next 4-bit code of a stream of two codes a byte, for the per-sample
// steps: on an even bitPos a byte is read and its other nibble kept for the
// odd one; kHighFirst picks the order. -1 at the end of the data. The caller
// moves bitPos on.
template <bool kHighFirst>
inline int ReadNibble(Decoder* dec) {
  if ((dec->bitPos & 1) == 0) {
    const int byte = ReadInputByte(dec);
    if (byte < 0) return -1;
    dec->inByte = static_cast<uint8_t>(byte);
    return kHighFirst ? byte >> 4 : byte & 0x0F;
  }
  return kHighFirst ? dec->inByte & 0x0F : dec->inByte >> 4;
}

// The frame loop of the per-sample codecs: channels take turns sample by
// sample, and `step(dec, channel)` gives a 16-bit sample or kEndOfData. With
// `out` null the frames are decoded and discarded. Returns the whole frames;
// samples of a frame cut short are written but not counted.
template <typename SampleStep>
inline uint32_t DecodeSampleFrames(Decoder* dec, uint8_t* out, uint32_t frames, SampleStep step) {
  uint32_t channel = 0;
  uint32_t done = 0;
  while (done < frames) {
    const int32_t sample = step(dec, channel);
    if (sample == kEndOfData) break;
    if (out != nullptr) {
      WriteLE16(out, sample);
      out += 2;
    }
    if (++channel == dec->channels) {
      channel = 0;
      ++done;
    }
  }
  return done;
}

// The frame loop with a fast path. `run(dec, out, frames)` decodes as many
// whole frames as it can from the input already buffered, with the codec's
// state in locals, advances `out` past them and returns their count, or 0
// where it cannot run (a refill, a block edge, a nibble left over); then
// `step` decodes one frame sample by sample. Both must take the same steps,
// so the output does not depend on where the runs fall.
template <typename Run, typename SampleStep>
inline uint32_t DecodeFramesInRuns(Decoder* dec, uint8_t* out, uint32_t frames, Run run, SampleStep step) {
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t ran = run(dec, out, frames - done);
    if (ran != 0) {
      done += ran;
      continue;
    }
    for (uint32_t channel = 0; channel < dec->channels; ++channel) {
      const int32_t sample = step(dec, channel);
      if (sample == kEndOfData) return done;
      if (out != nullptr) {
        WriteLE16(out, sample);
        out += 2;
      }
    }
    ++done;
  }
  return done;
}

// Writes one 16-bit sample and moves on, where there is an output at all.
template <bool kWrite>
inline void PutSample16(uint8_t*& out, int32_t sample) {
  if (kWrite) {
    WriteLE16(out, sample);
    out += 2;
  }
}

// A seek by decoding forward from currentFrame to `target`; it stops where
// the data ends and never moves currentFrame past totalFrames.
template <typename SampleStep>
inline void SkipForwardTo(Decoder* dec, uint32_t target, SampleStep step) {
  if (target <= dec->currentFrame) return;
  const uint32_t reached = dec->currentFrame + DecodeSampleFrames(dec, nullptr, target - dec->currentFrame, step);
  dec->currentFrame = reached < dec->totalFrames ? reached : dec->totalFrames;
}

// The same seek through a codec's own decode entry, for codecs whose
// decode runs faster than their per-sample step.
inline void SkipFramesTo(Decoder* dec, uint32_t target, DecodeFn decode) {
  if (target <= dec->currentFrame) return;
  const uint32_t reached = dec->currentFrame + decode(dec, nullptr, target - dec->currentFrame);
  dec->currentFrame = reached < dec->totalFrames ? reached : dec->totalFrames;
}

// Stream helpers for the probe and codecs.
inline uint32_t StreamRead(Decoder* dec, void* buffer, uint32_t count) {
  return dec->stream->ops->Read(dec->stream, buffer, count);
}
inline void StreamSeek(Decoder* dec, uint32_t offset) { dec->stream->ops->Seek(dec->stream, offset); }
