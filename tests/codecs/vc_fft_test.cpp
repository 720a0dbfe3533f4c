// The VC-XPCM transform: the fixed-point FFT against a double-precision DFT,
// and each butterfly kernel against the transform as defined.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "core/vc_xpcm.h"
#include "xpcm_test_support.h"

namespace {

using xpcm_test::kPi;
using xpcm_test::StateWithTables;

// The transform as defined, butterfly by butterfly in the order given; the
// codec's own loop runs the same butterflies in another order.
void ReferenceFft(const int16_t* sine, int32_t* re32, int32_t* im32) {
  uint32_t* re = reinterpret_cast<uint32_t*>(re32);
  uint32_t* im = reinterpret_cast<uint32_t*>(im32);
  const auto mul = [](int32_t a, uint32_t b) {
    return static_cast<uint32_t>((int64_t{a} * static_cast<int32_t>(b)) >> 12);
  };
  for (uint32_t h = 2048; h >= 2; h /= 2) {
    const uint32_t d = 2048 / h, q = h / 2;
    for (uint32_t g = 0; g < 4096; g += 2 * h) {
      for (uint32_t j = 0; j < h; ++j) {
        const uint32_t top = g + j, bottom = g + j + h;
        const uint32_t dr = re[top] - re[bottom], di = im[top] - im[bottom];
        re[top] += re[bottom];
        im[top] += im[bottom];
        const uint32_t k = (j < q ? j : j - q) * d;
        const int32_t c = sine[1024 - k], s = sine[k];
        if (j < q) {
          re[bottom] = mul(c, dr) + mul(s, di);
          im[bottom] = mul(c, di) - mul(s, dr);
        } else {
          re[bottom] = mul(c, di) - mul(s, dr);
          im[bottom] = 0u - (mul(c, dr) + mul(s, di));
        }
      }
    }
  }
  for (uint32_t g = 0; g < 4096; g += 2) {
    const uint32_t xr = re[g], xi = im[g];
    re[g] += re[g + 1];
    im[g] += im[g + 1];
    re[g + 1] = xr - re[g + 1];
    im[g + 1] = xi - im[g + 1];
  }
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < 12; ++b) r |= ((i >> b) & 1) << (11 - b);
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
}

// Against a double-precision DFT, X[k] = sum x[n] e^(-2 pi i k n / 4096).
// Each of the eleven stages is off by at most 2^-12 of the signal (the sines
// are floored to 12 bits, and every product drops less than one unit), so
// the error stays within 11 / 4096 of the signal.
TEST(VcXpcm, FftMatchesTheDft) {
  auto vc = StateWithTables(0);
  std::mt19937 rng(12345);
  // Sums of 4096 random values of up to 2^18 stay well inside 32 bits.
  std::uniform_int_distribution<int32_t> value(-(1 << 18), 1 << 18);
  std::vector<std::complex<double>> input(4096);
  for (uint32_t i = 0; i < 4096; ++i) {
    vc->fftRe[i] = value(rng);
    vc->fftIm[i] = value(rng);
    input[i] = {static_cast<double>(vc->fftRe[i]), static_cast<double>(vc->fftIm[i])};
  }
  std::vector<int32_t> refRe(vc->fftRe, vc->fftRe + 4096), refIm(vc->fftIm, vc->fftIm + 4096);
  VcFft(vc.get());
  ReferenceFft(vc->quarterSine, refRe.data(), refIm.data());
  EXPECT_EQ(std::vector<int32_t>(vc->fftRe, vc->fftRe + 4096), refRe);
  EXPECT_EQ(std::vector<int32_t>(vc->fftIm, vc->fftIm + 4096), refIm);

  std::vector<std::complex<double>> turn(4096);
  for (uint32_t i = 0; i < 4096; ++i) turn[i] = std::polar(1.0, -2 * kPi * i / 4096);
  double errorSquared = 0, signalSquared = 0;
  for (uint32_t k = 0; k < 4096; ++k) {
    std::complex<double> sum = 0;
    for (uint32_t n = 0; n < 4096; ++n) sum += input[n] * turn[(k * n) % 4096];
    errorSquared += std::norm(std::complex<double>(vc->fftRe[k], vc->fftIm[k]) - sum);
    signalSquared += std::norm(sum);
  }
  EXPECT_LT(std::sqrt(errorSquared / signalSquared), 11.0 / 4096);
}

// Each butterfly kernel against the definition, bit for bit in both arrays:
// random words over the whole 32-bit range (the sums wrap), and the extremes
// of the products and the sums.
TEST(VcXpcm, FftKernelsMatchTheDefinition) {
  auto vc = StateWithTables(0);
  std::mt19937 rng(2024);
  const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  std::vector<std::pair<std::string, std::function<void(int32_t*, int32_t*)>>> inputs = {
      {"random", [&](int32_t* re, int32_t* im) {
         for (uint32_t i = 0; i < 4096; ++i) re[i] = static_cast<int32_t>(rng()), im[i] = static_cast<int32_t>(rng());
       }},
      {"upper half zero, as decoded", [&](int32_t* re, int32_t* im) {
         for (uint32_t i = 0; i < 4096; ++i) {
           re[i] = i < 2048 ? (static_cast<int32_t>(rng() % 65536) - 32768) * 16384 : 0;
           im[i] = i < 2048 ? (static_cast<int32_t>(rng() % 65536) - 32768) * 16384 : 0;
         }
       }},
      {"all largest", [&](int32_t* re, int32_t* im) { std::fill(re, re + 4096, kMax), std::fill(im, im + 4096, kMax); }},
      {"all smallest", [&](int32_t* re, int32_t* im) { std::fill(re, re + 4096, kMin), std::fill(im, im + 4096, kMin); }},
      {"alternating extremes", [&](int32_t* re, int32_t* im) {
         for (uint32_t i = 0; i < 4096; ++i) re[i] = (i & 1) ? kMin : kMax, im[i] = (i & 2) ? kMax : kMin;
       }},
      {"impulses", [&](int32_t* re, int32_t* im) {
         std::fill(re, re + 4096, 0), std::fill(im, im + 4096, 0);
         for (uint32_t at : {0u, 1u, 7u, 8u, 2047u, 2048u, 4095u}) re[at] = kMax, im[at ^ 1] = kMin;
       }},
  };
  for (const VcFftKernel kernel : {kVcFftPortable, kVcFftAvx2}) {
    if (!VcFftKernelAvailable(kernel)) {
      std::printf("VcXpcm.FftKernelsMatchTheDefinition: kernel %u not available on this processor, not run\n",
                  static_cast<unsigned>(kernel));
      continue;
    }
    for (const auto& input : inputs) {
      input.second(vc->fftRe, vc->fftIm);
      std::vector<int32_t> refRe(vc->fftRe, vc->fftRe + 4096), refIm(vc->fftIm, vc->fftIm + 4096);
      ReferenceFft(vc->quarterSine, refRe.data(), refIm.data());
      VcFftWith(vc.get(), kernel);
      EXPECT_EQ(std::vector<int32_t>(vc->fftRe, vc->fftRe + 4096), refRe) << kernel << " " << input.first;
      EXPECT_EQ(std::vector<int32_t>(vc->fftIm, vc->fftIm + 4096), refIm) << kernel << " " << input.first;
    }
  }
}

}  // namespace
