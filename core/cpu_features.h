// The x86 vector kernels and the processors that run them. The 64-bit builds
// have SSE2 in their baseline; the 32-bit Windows builds (i686) carry the
// same kernels compiled for SSE2 or AVX2 and choose them at run time.
//
// A Windows host may call a plug-in with its stack aligned to 4 bytes only,
// while vectors spilled to the stack need 16 (SSE2) or 32 (AVX2): every
// kernel entered from portable code realigns its stack on entry
// (QV_VECTOR_ENTRY); the helpers it inlines need only the instruction set.
#pragma once

#if defined(__SSE2__) || ((defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__))
#define QV_X86_VECTORS 1
#include <emmintrin.h>
#else
#define QV_X86_VECTORS 0
#endif

#if QV_X86_VECTORS
#if defined(__SSE2__)
#define QV_SSE2
#define QV_SSE2_ENTRY
// In the baseline: no test.
inline bool CpuHasSse2() { return true; }
#else
#define QV_SSE2 __attribute__((target("sse2")))
#define QV_SSE2_ENTRY __attribute__((target("sse2"), force_align_arg_pointer, noinline))
inline bool CpuHasSse2() { return __builtin_cpu_supports("sse2") != 0; }
#endif
#if defined(__i386__)
#define QV_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer, noinline))
#else
#define QV_AVX2_ENTRY __attribute__((target("avx2")))
#endif
#endif
