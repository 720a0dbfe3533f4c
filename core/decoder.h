// The decoder core as a front end sees it: one opened game sound, decoded to
// interleaved linear PCM.
//
// A front end hands OpenDecoder a SoundStream over the host's file and gets
// back a Decoder, an opaque handle for the sound's format, position, codec
// and the container the probe recognised. Everything is counted in sample
// frames (one sample of every channel). The record behind the handle, and
// what codecs share, is in core/codec.h, for the core's own files only.
#pragma once

#include <cstdint>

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

// How sure a recognition is, surest first.
enum ProbeConfidence : uint8_t {
  kConfidenceCertain,   // a signature, or header fields that must agree with each other and the file
  kConfidenceLikely,    // a fixed pattern of a few bytes (IMA's rate and channel words)
  kConfidencePossible,  // bytes that other data could hold too (XA's frame headers)
  kConfidenceAssumed,   // nothing vouches for it: what matched no other container
};

// One sound container the probe recognises by content.
constexpr uint32_t kMaxContainerExtensions = 3;
struct ContainerInfo {
  const char* name;    // display name: "KID WAF", "VisualArts NWA", "headerless OKI ADPCM"
  const char* family;  // short lower-case identifier: "waf", "nwa", "oki"
  // The file-name extensions such files go by, lower case without the dot;
  // null after the last. Only a hint for hosts: the probe never reads names.
  const char* extensions[kMaxContainerExtensions + 1];
  // Taken only because no other container matched (headerless OKI ADPCM):
  // no signature vouches for the file, so any bytes at all open this way.
  bool assumed;
  ProbeConfidence confidence;
};

// Why an open failed: the container that recognised the file and refused
// it, and the reason in words ("a VisualArts NWA at compression level 7: not
// decoded"); no container when none recognised it.
constexpr uint32_t kRefusalSize = 160;
struct OpenRefusal {
  const ContainerInfo* container;
  char reason[kRefusalSize + 64];  // "a " and the container's name, then the check's reason
};

// The containers in the order the probe tries them; null past the last.
const ContainerInfo* GetContainerInfo(uint32_t index);

// The file types the player front ends register with their hosts, in the
// order they offer them: "*." and the extension, and what a host shows.
struct SoundFileType {
  const char* pattern;      // "*.pcm"; the extension is pattern + 2
  const char* description;  // "OKI-ADPCM/Circus-XPCM Files"
};

inline constexpr SoundFileType kSoundFileTypes[] = {
    {"*.pcm", "OKI-ADPCM/Circus-XPCM Files"}, {"*.8", "Konami-Gungage-XA Files"},
    {"*.waf", "KID-WAF Files"},               {"*.wpd", "BasiL-WPD Files"},
    {"*.mpf", "TamaSoft-MPF Files"},          {"*.wdt", "StudioMiris-WDT Files"},
    {"*.kwf", "Hayashigumi-KWF Files"},       {"*.nwa", "VisualArts-NWA Files"},
    {"*.px", "jANIS-PX Files"},               {"*.bw", "CLOVER-BW Files"},
    {"*.adp", "AbogadoPowers-ADP Files"},
};
inline constexpr uint32_t kSoundFileTypeCount = sizeof kSoundFileTypes / sizeof kSoundFileTypes[0];

struct Decoder;

// Front-end operations.
Decoder* OpenDecoder(SoundStream* source);
// As OpenDecoder; on failure `refusal`, where not null, says why.
Decoder* OpenDecoderExplained(SoundStream* source, OpenRefusal* refusal);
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
// Of GetTotalFrames, the frames the open found backed by the file's data.
// Fewer only where a codec decodes the whole sound at open and plays what
// its data lack as silence (RL-DPCM); the other codecs read as they play and
// show data cut short by ending early instead.
uint32_t GetDataFrames(const Decoder* dec);
// True once decoding has met more data than the header states (a zlib
// payload of XPCM that inflates past its length): the sound is cut at the
// stated length, and a front end may warn. Known once decoding reaches the
// stated end; kept until the close.
bool HasDataPastLength(const Decoder* dec);
// Where the sound's data start in the stream: for Raw-PCM, its frames as
// they are stored, which a front end may copy instead of decoding.
uint32_t GetDataOffset(const Decoder* dec);
uint32_t GetCurrentFrame(const Decoder* dec);
int32_t GetBitRate(const Decoder* dec);
uint32_t GetLoopFrames(const Decoder* dec);
CodecId GetCodecId(const Decoder* dec);
// The container the probe recognised: one of GetContainerInfo's rows.
const ContainerInfo* GetContainer(const Decoder* dec);
const char* GetBaseName(const Decoder* dec);
void SetLoopEnabled(Decoder* dec, uint32_t enabled);
// The display name of a codec, or null for a number that names none.
const char* GetCodecName(CodecId id);
