// The VC-XPCM transform: a 4096-point fixed-point FFT in 32-bit integers
// with 64-bit products, a portable kernel and one in AVX2 that gives the
// same bits.
#include <cstring>

#include "core/vc_xpcm.h"

// The vector kernel: x86 with GCC or Clang, chosen at run time. Not on
// 64-bit Windows, where 32-byte stack spills are not realigned; the 32-bit
// builds realign the stack as the kernel is entered (QV_AVX2_ENTRY).
#include "core/cpu_features.h"
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(_WIN64)
#define QV_VC_AVX2 1
#include <immintrin.h>
#else
#define QV_VC_AVX2 0
#endif

namespace {

constexpr uint32_t kFftBits = 12;

struct BitReverseTable {
  uint16_t index[kVcFftSize];
};

// The 12-bit reversal of every index, computed at compile time.
constexpr BitReverseTable MakeBitReverse() {
  BitReverseTable t{};
  for (uint32_t i = 0; i < kVcFftSize; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < kFftBits; ++b) r |= ((i >> b) & 1) << (kFftBits - 1 - b);
    t.index[i] = static_cast<uint16_t>(r);
  }
  return t;
}
static constexpr BitReverseTable kBitReverse = MakeBitReverse();

// The full 64-bit product, shifted on its own, kept as 32 wrapping bits.
inline uint32_t Mul(int32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<int64_t>(a) * static_cast<int32_t>(b)) >> 12);
}

}  // namespace

namespace {

// One butterfly: the sum to the top, the difference times the twiddle's
// conjugate (c - is) to the bottom, with `kTurned` a further quarter turn.
// Reads both entries from src before writing dst, so src may be dst.
template <bool kTurned>
inline void Butterfly(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t top,
                      uint32_t bottom, int32_t c, int32_t s) {
  const uint32_t topRe = srcRe[top], topIm = srcIm[top], bottomRe = srcRe[bottom], bottomIm = srcIm[bottom];
  const uint32_t dr = topRe - bottomRe;
  const uint32_t di = topIm - bottomIm;
  re[top] = topRe + bottomRe;
  im[top] = topIm + bottomIm;
  const uint32_t x = Mul(c, dr) + Mul(s, di);
  const uint32_t y = Mul(c, di) - Mul(s, dr);
  re[bottom] = kTurned ? y : x;
  im[bottom] = kTurned ? 0u - x : y;
}

// With twiddle 0, (4096, 0), the products are exact: the difference as it
// stands, or turned by a quarter.
template <bool kTurned>
inline void PlainButterfly(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t top,
                           uint32_t bottom) {
  const uint32_t topRe = srcRe[top], topIm = srcIm[top], bottomRe = srcRe[bottom], bottomIm = srcIm[bottom];
  re[top] = topRe + bottomRe;
  im[top] = topIm + bottomIm;
  re[bottom] = kTurned ? topIm - bottomIm : topRe - bottomRe;
  im[bottom] = kTurned ? bottomRe - topRe : topIm - bottomIm;
}

// One radix-2 stage h (>= 8): the butterflies of both halves of a group at
// once, their twiddles contiguous.
void PortableStage(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t h,
                   const int32_t* c, const int32_t* s) {
  const uint32_t quarter = h / 2;
  for (uint32_t g = 0; g < kVcFftSize; g += 2 * h) {
    PlainButterfly<false>(srcRe, srcIm, re, im, g, g + h);
    PlainButterfly<true>(srcRe, srcIm, re, im, g + quarter, g + quarter + h);
    for (uint32_t j = 1; j < quarter; ++j) {
      Butterfly<false>(srcRe, srcIm, re, im, g + j, g + j + h, c[j], s[j]);
      Butterfly<true>(srcRe, srcIm, re, im, g + j + quarter, g + j + quarter + h, c[j], s[j]);
    }
  }
}

// Stages h = 4, 2 and 1 of one block of 8 and the bit reversal: entry p of
// block b lands at the 12-bit reversal of 8b + p, which is rev3(p) << 9 | rev9(b).
// Stage 4's only products are by twiddle 512, (T[512], T[512]): one product
// of each difference serves both terms that the definition forms with it.
inline void LastStages(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re, uint32_t* im, uint32_t block,
                       int32_t k) {
  const uint32_t* xr = srcRe + kVcLastBlock * block;
  const uint32_t* xi = srcIm + kVcLastBlock * block;
  // h = 4: tops a, bottoms b.
  const uint32_t a0r = xr[0] + xr[4], a0i = xi[0] + xi[4], b0r = xr[0] - xr[4], b0i = xi[0] - xi[4];
  const uint32_t a1r = xr[1] + xr[5], a1i = xi[1] + xi[5];
  const uint32_t p1 = Mul(k, xr[1] - xr[5]), q1 = Mul(k, xi[1] - xi[5]);
  const uint32_t b1r = p1 + q1, b1i = q1 - p1;
  const uint32_t a2r = xr[2] + xr[6], a2i = xi[2] + xi[6], b2r = xi[2] - xi[6], b2i = xr[6] - xr[2];
  const uint32_t a3r = xr[3] + xr[7], a3i = xi[3] + xi[7];
  const uint32_t p3 = Mul(k, xr[3] - xr[7]), q3 = Mul(k, xi[3] - xi[7]);
  const uint32_t b3r = q3 - p3, b3i = 0u - (p3 + q3);
  // h = 2 within each half: entry 2 exact, entry 3 turned.
  const uint32_t c0r = a0r + a2r, c0i = a0i + a2i, c2r = a0r - a2r, c2i = a0i - a2i;
  const uint32_t c1r = a1r + a3r, c1i = a1i + a3i, c3r = a1i - a3i, c3i = a3r - a1r;
  const uint32_t d0r = b0r + b2r, d0i = b0i + b2i, d2r = b0r - b2r, d2i = b0i - b2i;
  const uint32_t d1r = b1r + b3r, d1i = b1i + b3i, d3r = b1i - b3i, d3i = b3r - b1r;
  // h = 1, then each entry to its reversed place.
  const uint32_t at = kBitReverse.index[kVcLastBlock * block];
  re[at] = c0r + c1r;
  im[at] = c0i + c1i;
  re[at | 4u << 9] = c0r - c1r;
  im[at | 4u << 9] = c0i - c1i;
  re[at | 2u << 9] = c2r + c3r;
  im[at | 2u << 9] = c2i + c3i;
  re[at | 6u << 9] = c2r - c3r;
  im[at | 6u << 9] = c2i - c3i;
  re[at | 1u << 9] = d0r + d1r;
  im[at | 1u << 9] = d0i + d1i;
  re[at | 5u << 9] = d0r - d1r;
  im[at | 5u << 9] = d0i - d1i;
  re[at | 3u << 9] = d2r + d3r;
  im[at | 3u << 9] = d2i + d3i;
  re[at | 7u << 9] = d2r - d3r;
  im[at | 7u << 9] = d2i - d3i;
}

void LastPass(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->workRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->workIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->fftRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->fftIm);
  const int32_t k = vc->quarterSine[512];
  for (uint32_t block = 0; block < kVcFftSize / kVcLastBlock; ++block) LastStages(srcRe, srcIm, re, im, block, k);
}

void PortableFft(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->fftRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->fftIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->workRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->workIm);
  for (uint32_t h = kVcFftSize / 2; h >= kVcLastBlock; h >>= 1) {
    PortableStage(srcRe, srcIm, re, im, h, vc->twiddleC + VcTwiddleOffset(h), vc->twiddleS + VcTwiddleOffset(h));
    srcRe = re;
    srcIm = im;
  }
  LastPass(vc);
}

#if QV_VC_AVX2
// Eight products at once: _mm256_mul_epi32 forms the full 64-bit products of
// the even lanes, and of the odd ones moved down; bits 12..43 of each are
// its product shifted by 12 and kept as 32 bits, for an arithmetic shift as
// for a logical one.
__attribute__((target("avx2"))) inline __m256i Mul8(__m256i c, __m256i cOdd, __m256i d, __m256i dOdd) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(c, d), 12);
  const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(cOdd, dOdd), 20);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

struct Twiddle8 {
  __m256i c, cOdd, s, sOdd;
};

__attribute__((target("avx2"))) inline Twiddle8 LoadTwiddle8(__m256i c, __m256i s) {
  return Twiddle8{c, _mm256_srli_epi64(c, 32), s, _mm256_srli_epi64(s, 32)};
}

__attribute__((target("avx2"))) inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store8(uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Eight butterflies of adjacent tops: the sums stored, the rotated
// differences x (re) and y (im) returned for the caller to place.
__attribute__((target("avx2"))) inline void Butterfly8(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re,
                                                       uint32_t* im, uint32_t top, uint32_t bottom,
                                                       const Twiddle8& t, __m256i* x, __m256i* y) {
  const __m256i tr = Load8(srcRe + top), ti = Load8(srcIm + top);
  const __m256i br = Load8(srcRe + bottom), bi = Load8(srcIm + bottom);
  Store8(re + top, _mm256_add_epi32(tr, br));
  Store8(im + top, _mm256_add_epi32(ti, bi));
  const __m256i dr = _mm256_sub_epi32(tr, br), di = _mm256_sub_epi32(ti, bi);
  const __m256i drOdd = _mm256_srli_epi64(dr, 32), diOdd = _mm256_srli_epi64(di, 32);
  *x = _mm256_add_epi32(Mul8(t.c, t.cOdd, dr, drOdd), Mul8(t.s, t.sOdd, di, diOdd));
  *y = _mm256_sub_epi32(Mul8(t.c, t.cOdd, di, diOdd), Mul8(t.s, t.sOdd, dr, drOdd));
}

// A stage h >= 16: eight twiddles at a time, for every group.
__attribute__((target("avx2"))) void Avx2Stage(const uint32_t* srcRe, const uint32_t* srcIm, uint32_t* re,
                                               uint32_t* im, uint32_t h, const int32_t* c, const int32_t* s) {
  const uint32_t quarter = h / 2;
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t j = 0; j < quarter; j += 8) {
    const Twiddle8 t = LoadTwiddle8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j)));
    for (uint32_t g = j; g < kVcFftSize; g += 2 * h) {
      __m256i x, y;
      Butterfly8(srcRe, srcIm, re, im, g, g + h, t, &x, &y);
      Store8(re + g + h, x);
      Store8(im + g + h, y);
      Butterfly8(srcRe, srcIm, re, im, g + quarter, g + quarter + h, t, &x, &y);
      Store8(re + g + quarter + h, y);
      Store8(im + g + quarter + h, _mm256_sub_epi32(zero, x));
    }
  }
}

// Stage 8: a group's eight tops are its two halves, four twiddles each, the
// upper four turned.
__attribute__((target("avx2"))) void Avx2Stage8(uint32_t* re, uint32_t* im, const int32_t* c, const int32_t* s) {
  const Twiddle8 t = LoadTwiddle8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                                  _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t g = 0; g < kVcFftSize; g += 16) {
    __m256i x, y;
    Butterfly8(re, im, re, im, g, g + 8, t, &x, &y);
    Store8(re + g + 8, _mm256_blend_epi32(x, y, 0xF0));
    Store8(im + g + 8, _mm256_blend_epi32(y, _mm256_sub_epi32(zero, x), 0xF0));
  }
}

// Rows to columns: lane i of column p is entry p of row i.
__attribute__((target("avx2"))) inline void Transpose8(__m256i* v) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int p = 0; p < 4; ++p) {
    v[p] = _mm256_permute2x128_si256(u[p], u[p + 4], 0x20);
    v[p + 4] = _mm256_permute2x128_si256(u[p], u[p + 4], 0x31);
  }
}

// The product by twiddle 512 in every lane.
__attribute__((target("avx2"))) inline __m256i MulK8(__m256i k, __m256i d) {
  return Mul8(k, k, d, _mm256_srli_epi64(d, 32));
}

// LastStages on eight blocks at once, one block per lane: the blocks whose
// 9-bit reversals are r .. r + 7, so each result lands in eight adjacent
// entries.
__attribute__((target("avx2"))) void Avx2LastPass(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->workRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->workIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->fftRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->fftIm);
  const __m256i k = _mm256_set1_epi32(vc->quarterSine[512]);
  const __m256i zero = _mm256_setzero_si256();
  constexpr uint32_t kBlocks = kVcFftSize / kVcLastBlock;
  for (uint32_t r = 0; r < kBlocks; r += 8) {
    __m256i xr[8], xi[8];
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t block = kBitReverse.index[kVcLastBlock * (r + i)];
      xr[i] = Load8(srcRe + kVcLastBlock * block);
      xi[i] = Load8(srcIm + kVcLastBlock * block);
    }
    Transpose8(xr);
    Transpose8(xi);
    const __m256i a0r = _mm256_add_epi32(xr[0], xr[4]), a0i = _mm256_add_epi32(xi[0], xi[4]);
    const __m256i b0r = _mm256_sub_epi32(xr[0], xr[4]), b0i = _mm256_sub_epi32(xi[0], xi[4]);
    const __m256i a1r = _mm256_add_epi32(xr[1], xr[5]), a1i = _mm256_add_epi32(xi[1], xi[5]);
    const __m256i p1 = MulK8(k, _mm256_sub_epi32(xr[1], xr[5])), q1 = MulK8(k, _mm256_sub_epi32(xi[1], xi[5]));
    const __m256i b1r = _mm256_add_epi32(p1, q1), b1i = _mm256_sub_epi32(q1, p1);
    const __m256i a2r = _mm256_add_epi32(xr[2], xr[6]), a2i = _mm256_add_epi32(xi[2], xi[6]);
    const __m256i b2r = _mm256_sub_epi32(xi[2], xi[6]), b2i = _mm256_sub_epi32(xr[6], xr[2]);
    const __m256i a3r = _mm256_add_epi32(xr[3], xr[7]), a3i = _mm256_add_epi32(xi[3], xi[7]);
    const __m256i p3 = MulK8(k, _mm256_sub_epi32(xr[3], xr[7])), q3 = MulK8(k, _mm256_sub_epi32(xi[3], xi[7]));
    const __m256i b3r = _mm256_sub_epi32(q3, p3), b3i = _mm256_sub_epi32(zero, _mm256_add_epi32(p3, q3));
    const __m256i c0r = _mm256_add_epi32(a0r, a2r), c0i = _mm256_add_epi32(a0i, a2i);
    const __m256i c2r = _mm256_sub_epi32(a0r, a2r), c2i = _mm256_sub_epi32(a0i, a2i);
    const __m256i c1r = _mm256_add_epi32(a1r, a3r), c1i = _mm256_add_epi32(a1i, a3i);
    const __m256i c3r = _mm256_sub_epi32(a1i, a3i), c3i = _mm256_sub_epi32(a3r, a1r);
    const __m256i d0r = _mm256_add_epi32(b0r, b2r), d0i = _mm256_add_epi32(b0i, b2i);
    const __m256i d2r = _mm256_sub_epi32(b0r, b2r), d2i = _mm256_sub_epi32(b0i, b2i);
    const __m256i d1r = _mm256_add_epi32(b1r, b3r), d1i = _mm256_add_epi32(b1i, b3i);
    const __m256i d3r = _mm256_sub_epi32(b1i, b3i), d3i = _mm256_sub_epi32(b3r, b1r);
    Store8(re + r, _mm256_add_epi32(c0r, c1r));
    Store8(im + r, _mm256_add_epi32(c0i, c1i));
    Store8(re + (4u << 9) + r, _mm256_sub_epi32(c0r, c1r));
    Store8(im + (4u << 9) + r, _mm256_sub_epi32(c0i, c1i));
    Store8(re + (2u << 9) + r, _mm256_add_epi32(c2r, c3r));
    Store8(im + (2u << 9) + r, _mm256_add_epi32(c2i, c3i));
    Store8(re + (6u << 9) + r, _mm256_sub_epi32(c2r, c3r));
    Store8(im + (6u << 9) + r, _mm256_sub_epi32(c2i, c3i));
    Store8(re + (1u << 9) + r, _mm256_add_epi32(d0r, d1r));
    Store8(im + (1u << 9) + r, _mm256_add_epi32(d0i, d1i));
    Store8(re + (5u << 9) + r, _mm256_sub_epi32(d0r, d1r));
    Store8(im + (5u << 9) + r, _mm256_sub_epi32(d0i, d1i));
    Store8(re + (3u << 9) + r, _mm256_add_epi32(d2r, d3r));
    Store8(im + (3u << 9) + r, _mm256_add_epi32(d2i, d3i));
    Store8(re + (7u << 9) + r, _mm256_sub_epi32(d2r, d3r));
    Store8(im + (7u << 9) + r, _mm256_sub_epi32(d2i, d3i));
  }
}

QV_AVX2_ENTRY void Avx2Fft(VcXpcmState* vc) {
  const uint32_t* srcRe = reinterpret_cast<const uint32_t*>(vc->fftRe);
  const uint32_t* srcIm = reinterpret_cast<const uint32_t*>(vc->fftIm);
  uint32_t* re = reinterpret_cast<uint32_t*>(vc->workRe);
  uint32_t* im = reinterpret_cast<uint32_t*>(vc->workIm);
  for (uint32_t h = kVcFftSize / 2; h >= 16; h >>= 1) {
    Avx2Stage(srcRe, srcIm, re, im, h, vc->twiddleC + VcTwiddleOffset(h), vc->twiddleS + VcTwiddleOffset(h));
    srcRe = re;
    srcIm = im;
  }
  Avx2Stage8(re, im, vc->twiddleC + VcTwiddleOffset(8), vc->twiddleS + VcTwiddleOffset(8));
  Avx2LastPass(vc);
}
#endif

}  // namespace

bool VcFftKernelAvailable(VcFftKernel kernel) {
  if (kernel == kVcFftPortable) return true;
#if QV_VC_AVX2
  if (kernel == kVcFftAvx2) return __builtin_cpu_supports("avx2") != 0;
#endif
  return false;
}

void VcFftWith(VcXpcmState* vc, VcFftKernel kernel) {
#if QV_VC_AVX2
  if (kernel == kVcFftAvx2) {
    Avx2Fft(vc);
    return;
  }
#endif
  (void)kernel;
  PortableFft(vc);
}

// Radix-2 decimation in frequency with twiddle k = (T[1024 - k], T[k]); the
// second half of a group (j >= h / 2) uses the first half's twiddles turned
// by a quarter. Sums wrap at 32 bits. The butterflies of a stage are
// independent, so they run in any order, several at once, with twiddle 0
// taken without its products; none of that changes a bit of the result.
void VcFft(VcXpcmState* vc) {
  VcFftWith(vc, VcFftKernelAvailable(kVcFftAvx2) ? kVcFftAvx2 : kVcFftPortable);
}

