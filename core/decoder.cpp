// The decoder handle: open, render, seek and close. The render step, the
// reset and the buffered input reader that codecs call are in
// core/stream_input.cpp.
#include "core/decoder.h"

#include <cstddef>
#include <cstring>

#include "core/codec.h"
#include "core/probe.h"
#include "platform/windows_api.h"

namespace {

// Copies the part of `name` after its last '\', '/' or ':'. The walk goes
// character by character in the ANSI code page, so that the trail byte of a
// double-byte character is never taken for a separator, and the copy keeps
// whole characters only, so that the cut never splits one.
void CopyBaseName(char* out, const char* name) {
  out[0] = '\0';
  if (name == nullptr) return;
  const char* start = name;
  for (const char* p = name; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') start = CharNextA(p);
  }
  const char* end = start;
  while (*end != '\0') {
    const char* next = CharNextA(end);
    if (next - start > static_cast<ptrdiff_t>(kBaseNameSize - 1)) break;  // room for the NUL
    end = next;
  }
  memcpy(out, start, static_cast<size_t>(end - start));
  out[end - start] = '\0';
}

}  // namespace

Decoder* OpenDecoderExplained(SoundStream* source, OpenRefusal* refusal) {
  OpenRefusal ignored;
  if (refusal == nullptr) refusal = &ignored;
  refusal->container = nullptr;
  refusal->reason[0] = '\0';
  Decoder* dec = static_cast<Decoder*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Decoder)));
  if (dec == nullptr) return nullptr;
  dec->loopFrames = 0;
  dec->loopEnabled = 0;
  dec->dataBytes = 0xFFFFFFFFu;  // all, unless a codec that decodes at open finds less
  dec->stream = source->ops->AddRef(source);
  // From here on every failure goes through CloseDecoder, which drops our reference.

  CopyBaseName(dec->baseName, dec->stream->ops->GetName(dec->stream));

  const uint32_t size = dec->stream->ops->GetSize(dec->stream);
  StreamSeek(dec, 0);
  // Zero-filled, so that fields past the end of a short stream read as 0.
  uint8_t header[kHeaderSize] = {};
  if (StreamRead(dec, header, kHeaderSize) < kMinHeaderBytes) {
    lstrcpynA(refusal->reason, "shorter than 64 bytes: no sound file", sizeof refusal->reason);
    CloseDecoder(dec);
    return nullptr;
  }
  if (!ProbeContainer(dec, header, size, refusal)) {
    CloseDecoder(dec);
    return nullptr;
  }
  if (dec->blockAlign == 0) {
    refusal->container = dec->container;
    wsprintfA(refusal->reason, "a %s whose frames are 0 bytes long: not decoded", dec->container->name);
    CloseDecoder(dec);
    return nullptr;
  }

  dec->totalFrames = dec->pcmBytes / dec->blockAlign;
  if (dec->dataBytes > dec->pcmBytes) dec->dataBytes = dec->pcmBytes;
  // A loop longer than the sound (a header whose sizes lie or wrap) would
  // start before the first frame: play such a sound without its loop.
  if (dec->loopFrames > dec->totalFrames) dec->loopFrames = 0;
  dec->bitRate = MulDiv(static_cast<int>(size - dec->dataOffset), 8000, GetLengthMs(dec));
  ResetDecoder(dec);
  return dec;
}

Decoder* OpenDecoder(SoundStream* source) { return OpenDecoderExplained(source, nullptr); }

void CloseDecoder(Decoder* dec) {
  if (dec == nullptr) return;
  if (dec->codec != nullptr && dec->codec->close != nullptr) dec->codec->close(dec);
  if (dec->stream != nullptr) dec->stream->ops->Release(dec->stream);
  HeapFree(GetProcessHeap(), 0, dec);
}

uint32_t RenderFrames(Decoder* dec, uint8_t* out, uint32_t frames) { return PlayFrames(dec, out, frames); }

void SeekToFrame(Decoder* dec, uint32_t frame) { dec->codec->seek(dec, frame); }

void SeekToMs(Decoder* dec, int32_t ms) {
  SeekToFrame(dec, static_cast<uint32_t>(MulDiv(ms, static_cast<int>(dec->sampleRate), 1000)));
}

int32_t GetLengthMs(const Decoder* dec) {
  return MulDiv(static_cast<int>(dec->totalFrames), 1000, static_cast<int>(dec->sampleRate));
}

int32_t GetLoopMs(const Decoder* dec) {
  return MulDiv(static_cast<int>(dec->loopFrames), 1000, static_cast<int>(dec->sampleRate));
}

uint32_t GetSampleRate(const Decoder* dec) { return dec->sampleRate; }
uint32_t GetChannels(const Decoder* dec) { return dec->channels; }
uint32_t GetBitsPerSample(const Decoder* dec) { return dec->bitsPerSample; }
uint32_t GetBlockAlign(const Decoder* dec) { return dec->blockAlign; }
uint32_t GetTotalFrames(const Decoder* dec) { return dec->totalFrames; }
uint32_t GetDataFrames(const Decoder* dec) { return dec->dataBytes / dec->blockAlign; }
bool HasDataPastLength(const Decoder* dec) { return dec->dataPastLength != 0; }
uint32_t GetDataOffset(const Decoder* dec) { return dec->dataOffset; }
uint32_t GetCurrentFrame(const Decoder* dec) { return dec->currentFrame; }
int32_t GetBitRate(const Decoder* dec) { return dec->bitRate; }
uint32_t GetLoopFrames(const Decoder* dec) { return dec->loopFrames; }
CodecId GetCodecId(const Decoder* dec) { return dec->codec->id; }
const ContainerInfo* GetContainer(const Decoder* dec) { return dec->container; }
const char* GetBaseName(const Decoder* dec) { return dec->baseName; }
void SetLoopEnabled(Decoder* dec, uint32_t enabled) { dec->loopEnabled = enabled; }
