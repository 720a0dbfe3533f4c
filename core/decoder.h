// The decoder core as a front end sees it: one opened game sound, decoded to
// interleaved linear PCM.
//
// A front end hands OpenDecoder a SoundStream over the host's file and gets
// back a Decoder, an opaque handle for the sound's format, position, codec
// and the container the probe recognised. Everything is counted in sample
// frames (one sample of every channel). The byte source and the codec and
// container records are in core/sound_stream.h and core/formats.h, which
// this header brings in; the record behind the handle, and what codecs
// share, is in core/codec.h, for the core's own files only.
#pragma once

#include <cstdint>

#include "core/formats.h"
#include "core/sound_stream.h"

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
