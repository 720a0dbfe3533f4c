// Circus VC-XPCM: an LZ-compressed transform codec (coding type 1), or the
// same byte stream compressed with zlib (coding type 3). Every 8192 decompressed
// bytes are one frame of 2048 complex coefficients, turned into 4096 time
// samples by a fixed-point FFT; frames overlap by 32 samples.
#pragma once

#include <cstdint>

#include "core/vc_xpcm_state.h"

struct CodecEntries;
struct Decoder;

extern const CodecEntries kVcXpcmCodec;

// The open's part: selects the shift row (0..3) and computes the sine table.
void VcBuildTables(VcXpcmState* vc, uint32_t shiftRow);
// The open's part for coding type 3, after VcBuildTables: false when the
// inflater cannot be set up.
bool VcUseInflate(VcXpcmState* vc, uint32_t pcmBytes);
// The codec's part of ResetDecoder: the input at the data, the history
// cleared and frame 0 decoded.
void VcReset(Decoder* dec);

// The stages of one frame, in order; VcDecodeFrame runs them all.
void VcLzFill(Decoder* dec);
void VcUnpackWords(VcXpcmState* vc);  // lzFrame to raw words: word 2i in fftRe[i], word 2i + 1 in fftIm[i]
void VcDequantise(VcXpcmState* vc);   // the words in place to scaled coefficients
void VcFft(VcXpcmState* vc);
void VcSynthesise(VcXpcmState* vc);
void VcDecodeFrame(Decoder* dec);

// The transform's butterfly kernels (core/vc_fft.cpp): the portable one, and one in 256-bit
// vector instructions where the processor has them (the same products, each
// shifted on its own, so the same bits). VcFft takes the fastest available;
// tests hold each against the definition.
enum VcFftKernel : uint32_t { kVcFftPortable, kVcFftAvx2 };
bool VcFftKernelAvailable(VcFftKernel kernel);
void VcFftWith(VcXpcmState* vc, VcFftKernel kernel);
