// Inside the decoder core: the record behind a Decoder handle, the record of
// a codec, and the helpers the probe and the codecs share. Only core/ files
// (and the core's own tests) include this; front ends use core/decoder.h.
//
// A codec is one constant CodecEntries record in its own file pair; the
// probe installs it with UseCodec, and the handle's operations reach the
// codec only through it. What a codec keeps in the Decoder is in its
// <family>_state.h, which this header includes in place of the codec's own.
#pragma once

#include <cstdint>

#include "core/bw_adpcm_state.h"
#include "core/dvi_adpcm_state.h"
#include "core/formats.h"
#include "core/ima_adpcm_state.h"
#include "core/ms_adpcm_state.h"
#include "core/nwa_state.h"
#include "core/pcm_state.h"
#include "core/rl_dpcm_state.h"
#include "core/sound_stream.h"
#include "core/vc_xpcm_state.h"
#include "core/xa_adpcm_state.h"
#include "platform/byte_order.h"

struct Decoder;

// What a per-sample decoding step returns, instead of a sample, at the end of the data.
constexpr int32_t kEndOfData = 0x66666666;

constexpr uint32_t kInputBufferSize = 16384;
constexpr uint32_t kBaseNameSize = 256;
constexpr uint32_t kMaxChannels = 6;

// Writes up to `frames` interleaved frames, returns the whole frames written.
// Never changes currentFrame.
typedef uint32_t (*DecodeFn)(Decoder* dec, uint8_t* out, uint32_t frames);
// Moves to an absolute frame and sets currentFrame.
typedef void (*SeekFn)(Decoder* dec, uint32_t frame);
// The codec's part of ResetDecoder, after the shared state is cleared: puts
// the stream (or memory) at the first frame and restarts the codec's state.
typedef void (*ResetFn)(Decoder* dec);
// Frees what the codec allocated outside the Decoder.
typedef void (*CloseFn)(Decoder* dec);

// A codec: one constant record per codec.
struct CodecEntries {
  CodecId id;
  const char* name;  // display name, as GetCodecName gives it
  DecodeFn decode;
  SeekFn seek;
  ResetFn reset;
  CloseFn close;  // null when the codec allocates nothing
};

struct Decoder {
  const CodecEntries* codec;
  const ContainerInfo* container;
  SoundStream* stream;  // owned reference
  uint32_t sampleRate;
  uint32_t pcmBytes;     // decoded length in bytes, as the container gives it
  uint32_t totalFrames;  // pcmBytes / blockAlign
  uint32_t dataBytes;    // of pcmBytes, those the open found backed by the file's data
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
  uint8_t loopSource;  // a LoopSource (core/game_loop.h): where loopFrames comes from
  int8_t stepIndex[kMaxChannels];
  uint8_t inByte;
  uint8_t bitPos;  // nibble phase in bit 0, or bit index 0..7 for the bit readers
  uint8_t dataPastLength;  // decoding met more data than pcmBytes holds; kept until the close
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

// What a container's check, or a codec's part of it, answers.
enum ProbeResult {
  kProbeNoMatch,  // not this container; the next check runs
  kProbeAccept,   // this container; every reported field is set
  kProbeReject,   // this container, but unusable: the open fails
};

// Why a check refused a file of its container, after the container's name:
// "at compression level 7: not decoded".
struct Refusal {
  char text[kRefusalSize];
};

// Copies a fixed reason; returns kProbeReject (core/probe.cpp).
ProbeResult Refuse(Refusal* why, const char* text);

// For the probe: the format of the accepted container (no loop), and its codec.
inline void SetFormat(Decoder* dec, uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                      uint32_t blockAlign, uint32_t dataOffset, uint32_t pcmBytes) {
  dec->sampleRate = sampleRate;
  dec->channels = channels;
  dec->bitsPerSample = bitsPerSample;
  dec->blockAlign = blockAlign;
  dec->dataOffset = dataOffset;
  dec->pcmBytes = pcmBytes;
  dec->loopFrames = 0;
}
inline void UseCodec(Decoder* dec, const CodecEntries& codec) { dec->codec = &codec; }

// The decoder's stream plumbing (core/stream_input.cpp).
// What RenderFrames does: decodes up to `frames` frames and moves
// currentFrame past them, never past the stated length unless looping. The
// seeks that step over their last frame go through it too.
uint32_t PlayFrames(Decoder* dec, uint8_t* out, uint32_t frames);
// Back to the start of the sound data; codecs that cannot seek directly
// replay from here.
void ResetDecoder(Decoder* dec);
void RefillInput(Decoder* dec);
// The reset step of the codecs that read the stream directly: the stream at dataOffset.
void RewindStream(Decoder* dec);
// The reset step of the codecs that read through the buffered reader: the
// stream at dataOffset and the input buffer refilled.
void RewindInput(Decoder* dec);

// Moves the unread input to the front of the buffer and fills the rest, for
// a codec that wants a whole stretch in memory at once; nothing at the end
// of the data (a short refill has marked it).
void TopUpInput(Decoder* dec);
// The refill half of ReadInputByte, out of line.
int ReadInputByteRefill(Decoder* dec);
// 0..255, or -1 at the end of the data.
inline int ReadInputByte(Decoder* dec) {
  if (dec->inPos < dec->inFill) return dec->inBuf[dec->inPos++];
  return ReadInputByteRefill(dec);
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

// Writes one 16-bit sample and moves on, where there is an output at all.
template <bool kWrite>
inline void PutSample16(uint8_t*& out, int32_t sample) {
  if (kWrite) {
    WriteLE16(out, static_cast<uint32_t>(sample));
    out += 2;
  }
}

// The frame loop of the per-sample codecs. `run(dec, out, frames)` decodes
// as many whole frames as it can from the input already buffered, with the
// codec's state in locals, advances `out` past them and returns their count,
// or 0 where it cannot run (a refill, a block edge, a nibble left over); then
// `decodeSample(dec, channel)` decodes one frame sample by sample, giving a
// 16-bit sample or kEndOfData. Both must take the same steps, so the output
// does not depend on where the runs fall. With `out` null the frames are
// decoded and discarded. Returns the whole frames; samples of a frame cut
// short are written but not counted.
template <typename Run, typename DecodeSample>
inline uint32_t DecodeFramesInRuns(Decoder* dec, uint8_t* out, uint32_t frames, Run run,
                                   DecodeSample decodeSample) {
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t ran = run(dec, out, frames - done);
    if (ran != 0) {
      done += ran;
      continue;
    }
    for (uint32_t channel = 0; channel < dec->channels; ++channel) {
      const int32_t sample = decodeSample(dec, channel);
      if (sample == kEndOfData) return done;
      if (out != nullptr) {
        WriteLE16(out, static_cast<uint32_t>(sample));
        out += 2;
      }
    }
    ++done;
  }
  return done;
}

// A seek by decoding forward from currentFrame to `target` through the
// codec's own decode, discarding; it stops where the data ends and never
// moves currentFrame past totalFrames.
inline void SkipFramesTo(Decoder* dec, uint32_t target, DecodeFn decode) {
  if (target <= dec->currentFrame) return;
  const uint32_t reached = dec->currentFrame + decode(dec, nullptr, target - dec->currentFrame);
  dec->currentFrame = reached < dec->totalFrames ? reached : dec->totalFrames;
}

// The seek of the codecs without an index of blocks, as their record's seek
// entry: a backward target replays from the start of the data, then the
// codec's own decode runs forward.
template <DecodeFn kDecode>
void SeekByReplay(Decoder* dec, uint32_t target) {
  if (target < dec->currentFrame) ResetDecoder(dec);
  SkipFramesTo(dec, target, kDecode);
}

// Stream helpers for the probe and codecs.
inline uint32_t StreamRead(Decoder* dec, void* buffer, uint32_t count) {
  return dec->stream->ops->Read(dec->stream, buffer, count);
}
inline void StreamSeek(Decoder* dec, uint32_t offset) { dec->stream->ops->Seek(dec->stream, offset); }
