// Circus VC-XPCM: the transform codec (LZ stage, word layout, band shifts,
// synthesis, crossfade and low-pass, the zlib form, seeking). The transform
// itself is tested in vc_fft_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include <zlib.h>

#include "codec_test_support.h"
#include "core/vc_xpcm.h"
#include "xpcm_test_support.h"

namespace {

using xpcm_test::kPi;
using xpcm_test::StateWithTables;
using xpcm_test::XpcmFile;

constexpr uint32_t kSamplesPerFrame = 4064;

// The LZ stream: flag bytes, lowest bit first, each for the next eight items.
class LzWriter {
 public:
  LzWriter& Literal(uint8_t byte) { return Item(true, {byte}); }
  LzWriter& Literals(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Literal(b);
    return *this;
  }
  LzWriter& Token(std::vector<uint8_t> bytes) { return Item(false, std::move(bytes)); }
  // The long form: any length 2..65537 at any distance.
  LzWriter& Copy(uint32_t length, uint32_t distance) {
    return Token({0x7F, static_cast<uint8_t>(length - 2), static_cast<uint8_t>((length - 2) >> 8),
                  static_cast<uint8_t>(distance), static_cast<uint8_t>(distance >> 8)});
  }
  // Nonzero bytes as literals, zero runs copied from 32768 back: the
  // window starts zeroed, and the tests stay within four frames.
  LzWriter& Frame(const std::vector<uint8_t>& frame) {
    for (size_t i = 0; i < frame.size();) {
      size_t run = 0;
      while (i + run < frame.size() && frame[i + run] == 0) ++run;
      if (run >= 2) {
        Copy(static_cast<uint32_t>(run), 32768);
        i += run;
      } else {
        Literal(frame[i++]);
      }
    }
    return *this;
  }
  // A file needs 64 bytes to be probed: zero literals after the items that
  // matter, which leave zeros where the input would have ended.
  LzWriter& Pad() {
    for (int i = 0; i < 32; ++i) Literal(0);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  LzWriter& Item(bool literal, std::vector<uint8_t> payload) {
    if (items_ % 8 == 0) {
      flagAt_ = out_.size();
      out_.push_back(0);
    }
    if (literal) out_[flagAt_] |= static_cast<uint8_t>(1 << (items_ % 8));
    out_.insert(out_.end(), payload.begin(), payload.end());
    ++items_;
    return *this;
  }
  std::vector<uint8_t> out_;
  size_t flagAt_ = 0;
  size_t items_ = 0;
};

// A decompressed frame built in the coefficient domain: word j's high byte at
// j, its low byte split over the nibble planes at 4096 and 6144.
class CoefficientFrame {
 public:
  CoefficientFrame() : bytes_(8192, 0) {}
  CoefficientFrame& Words(uint32_t i, uint16_t re, uint16_t im) {
    bytes_[2 * i] = static_cast<uint8_t>(re >> 8);
    bytes_[2 * i + 1] = static_cast<uint8_t>(im >> 8);
    bytes_[4096 + i] = static_cast<uint8_t>((re & 0xF0) | ((im & 0xF0) >> 4));
    bytes_[6144 + i] = static_cast<uint8_t>(((re & 0x0F) << 4) | (im & 0x0F));
    return *this;
  }
  // Values before the band shift, zigzag-coded.
  CoefficientFrame& Set(uint32_t i, int32_t re, int32_t im) { return Words(i, Zigzag(re), Zigzag(im)); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  static uint16_t Zigzag(int32_t v) { return static_cast<uint16_t>(v >= 0 ? 2 * v : -2 * v - 1); }
  std::vector<uint8_t> bytes_;
};

TEST(VcXpcm, QuarterSineTableIsTheFlooredSine) {
  auto vc = StateWithTables(0);
  EXPECT_EQ(vc->quarterSine[0], 0);
  EXPECT_EQ(vc->quarterSine[1024], 4096);
  for (uint32_t i = 0; i < kVcQuarterSineSize; ++i) {
    const long double exact = 4096.0L * std::sin(static_cast<long double>(i) * 3.14159265358979323846264L / 2048);
    ASSERT_EQ(vc->quarterSine[i], static_cast<int16_t>(std::floor(exact))) << i;
  }
}

// The worked tokens, each followed by zeros.
TEST(VcXpcm, LzTokens) {
  std::vector<uint8_t> history(784);
  for (size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t at;
    std::vector<uint8_t> frame;  // the frame's bytes from `at`
  } cases[] = {
      {"0x81 copies 2 from distance 1", LzWriter().Literals({0x41, 0x42}).Token({0x81}).Pad().bytes(), 0,
       {0x41, 0x42, 0x42, 0x42, 0}},
      {"0x80 takes the distance from the next byte", LzWriter().Literals({1, 2, 3}).Token({0x80, 3}).Pad().bytes(),
       0, {1, 2, 3, 1, 2, 0}},
      {"0xA5 copies 3 from distance 5", LzWriter().Literals({1, 2, 3, 4, 5}).Token({0xA5}).Pad().bytes(), 0,
       {1, 2, 3, 4, 5, 1, 2, 3, 0}},
      {"0xC7 0x10 copies 5 from distance 0x310", LzWriter().Literals(history).Token({0xC7, 0x10}).Pad().bytes(),
       784, {1, 2, 3, 4, 5, 0}},
      {"0x7F 0x10 0x00 copies 18, overlapping its output",
       LzWriter().Literals({7, 8}).Token({0x7F, 0x10, 0x00, 0x02, 0x00}).Pad().bytes(), 0,
       {7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 7, 8, 0}},
      {"0x03 copies 7 at a two-byte distance", LzWriter().Literals({9, 8, 7}).Token({0x03, 0x03, 0x00}).Pad().bytes(),
       0, {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 0}},
      {"a copy from before the start reads the zeroed window, then wraps",
       LzWriter().Literal(5).Token({0x82}).Literal(6).Pad().bytes(), 0, {5, 0, 5, 6, 0}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 8128, c.stream));
    ASSERT_NE(dec, nullptr) << c.what;
    const uint8_t* frame = dec->work.vcXpcm.lzFrame + c.at;
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + c.frame.size()), c.frame) << c.what;
  }
}

// The end of the input inside a token stops the fill at once: a copy whose
// distance is cut off keeps its length.
TEST(VcXpcm, InputEndingInsideATokenKeepsWhatItSetUp) {
  LzWriter lz;
  lz.Pad().Token({0x7F, 0x05, 0x00, 0x01});
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 2 * 8128, lz.bytes()));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->work.vcXpcm.frameEnded, 1u);
  EXPECT_EQ(dec->work.vcXpcm.lzCopyLeft, 7u);
}

// A copy longer than what is left of a frame goes on at the start of the next.
TEST(VcXpcm, LzCopyRunsOnIntoTheNextFrame) {
  const std::vector<uint8_t> data = LzWriter().Literal(7).Copy(8201, 1).Literal(9).Pad().bytes();
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 2 * 8128, data));
  ASSERT_NE(dec, nullptr);
  VcXpcmState& vc = dec->work.vcXpcm;
  EXPECT_EQ(vc.frameEnded, 0u);
  EXPECT_EQ(vc.lzFrame[8191], 7);
  EXPECT_EQ(vc.lzCopyLeft, 10u);
  VcLzFill(dec.get());
  EXPECT_EQ(std::vector<uint8_t>(vc.lzFrame, vc.lzFrame + 12),
            (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9, 0}));
  EXPECT_EQ(vc.frameEnded, 1u);
}

// Zigzag words, the split low bytes and the band shifts of each row.
TEST(VcXpcm, WordsAndBandShifts) {
  struct Case {
    uint32_t row, index;
    uint16_t reWord, imWord;
    int32_t re, im;
  } cases[] = {
      {0, 0, 0, 1, 0, -1 * 2048},
      {0, 1, 2, 3, 1 * 2048, -2 * 2048},
      {0, 2, 0xFFFF, 0xFFFE, -32768 * 2048, 32767 * 2048},
      {0, 3, 0x1234, 0xABCD, 0x91A * 2048, -0x55E7 * 2048},  // every nibble in its own place
      {1, 1791, 2, 1, 1 << 13, -(1 << 13)},                   // band 6 of row 1
      {1, 1792, 2, 1, 1 << 14, -(1 << 14)},                   // band 7: the row's last shift
      {2, 2047, 4, 5, 2 << 13, -3 * (1 << 13)},
      {3, 255, 2, 0, 1 << 10, 0},
      {3, 1792, 2, 0, 1 << 11, 0},
  };
  for (const Case& c : cases) {
    auto vc = StateWithTables(c.row);
    const std::vector<uint8_t> frame = CoefficientFrame().Words(c.index, c.reWord, c.imWord).bytes();
    memcpy(vc->lzFrame, frame.data(), frame.size());
    for (uint32_t i = 2048; i < 4096; ++i) vc->fftRe[i] = vc->fftIm[i] = 99;
    VcUnpackWords(vc.get());
    VcDequantise(vc.get());
    EXPECT_EQ(vc->fftRe[c.index], c.re) << c.row << " " << c.index;
    EXPECT_EQ(vc->fftIm[c.index], c.im) << c.row << " " << c.index;
    int nonzero = 0;
    for (uint32_t i = 0; i < 4096; ++i) nonzero += (vc->fftRe[i] != 0) + (vc->fftIm[i] != 0);
    EXPECT_EQ(nonzero, (c.re != 0) + (c.im != 0)) << c.row << " " << c.index;
  }
}

// The low-pass as defined, a sample at a time, against the codec's loops for
// one, two and any other number of channels, over frames that carry the
// filter values, the channel and the overlap from one to the next.
TEST(VcXpcm, SynthesisMatchesTheDefinition) {
  std::mt19937 rng(77);
  for (uint32_t channels : {1u, 2u, 3u, 5u, 6u}) {
    auto vc = StateWithTables(0);
    vc->lpfChannels = channels;
    vc->lpfChannel = rng() % channels;
    std::array<int32_t, 6> value{};
    std::array<int32_t, 32> overlap{};
    for (uint32_t c = 0; c < 6; ++c) vc->lpfValue[c] = value[c] = static_cast<int32_t>(rng() % 65536) - 32768;
    for (uint32_t t = 0; t < 32; ++t) vc->overlap[t] = overlap[t] = static_cast<int32_t>(rng() % 65536) - 32768;
    uint32_t channel = vc->lpfChannel;
    for (int frame = 0; frame < 4; ++frame) {
      // Beyond 16 bits after the shift too, so that both clamps are met.
      for (uint32_t t = 0; t < 4096; ++t) vc->fftRe[t] = static_cast<int32_t>(rng()) >> (frame == 3 ? 12 : 4);
      std::vector<int16_t> expected;
      for (uint32_t t = 0; t < 4096; ++t) {
        int32_t v = vc->fftRe[t] >> 10;
        if (t < 32) v = (static_cast<int32_t>(t) * v + static_cast<int32_t>(32 - t) * overlap[t]) >> 5;
        v = std::min(32767, std::max(-32768, v));
        if (t >= 4064) {
          overlap[t - 4064] = v;
          continue;
        }
        value[channel] += ((v - value[channel]) * 29696) >> 16;
        expected.push_back(static_cast<int16_t>(value[channel]));
        channel = channel + 1 == channels ? 0 : channel + 1;
      }
      VcSynthesise(vc.get());
      std::vector<int16_t> got(4064);
      for (uint32_t t = 0; t < 4064; ++t) got[t] = static_cast<int16_t>(ReadLE16(vc->pcmFrame + 2 * t));
      ASSERT_EQ(got, expected) << channels << " channels, frame " << frame;
      EXPECT_EQ(vc->lpfChannel, channel) << channels;
      EXPECT_EQ(std::vector<int32_t>(vc->overlap, vc->overlap + 32), std::vector<int32_t>(overlap.begin(), overlap.end()));
      EXPECT_EQ(std::vector<int32_t>(vc->lpfValue, vc->lpfValue + 6), std::vector<int32_t>(value.begin(), value.end()));
    }
  }
}

// The LZ stage as defined, a byte at a time, over the input.
class ReferenceLz {
 public:
  explicit ReferenceLz(std::vector<uint8_t> input) : in_(std::move(input)) {}
  // One frame; true if the input ended inside it.
  bool Fill(uint8_t* frame) {
    uint32_t i = 0;
    while (i < 8192) {
      if (copyLeft_ > 0) {
        --copyLeft_;
        window_[write_] = window_[copy_];
        frame[i++] = window_[write_];
        write_ = (write_ + 1) & 0xFFFF;
        copy_ = (copy_ + 1) & 0xFFFF;
        continue;
      }
      mask_ = static_cast<uint8_t>(mask_ << 1);
      if (mask_ == 0) {
        const int f = Byte();
        if (f < 0) break;
        flags_ = static_cast<uint8_t>(f);
        mask_ = 1;
      }
      if (flags_ & mask_) {
        const int b = Byte();
        if (b < 0) break;
        window_[write_] = static_cast<uint8_t>(b);
        frame[i++] = static_cast<uint8_t>(b);
        write_ = (write_ + 1) & 0xFFFF;
        continue;
      }
      const int t = Byte();
      if (t < 0) break;
      int32_t distance;
      if ((t & 0xC0) == 0x80) {
        copyLeft_ = (t & 0x20) ? 3 : 2;
        distance = t & 0x1F;
        if (distance == 0) distance = Byte();
      } else if ((t & 0xC0) == 0xC0) {
        copyLeft_ = ((t >> 2) & 0x0F) + 4;
        const int low = Byte();
        distance = low < 0 ? -1 : ((t & 3) << 8) | low;
      } else {
        if (t == 0x7F) {
          const int32_t length = U16();
          if (length < 0) break;
          copyLeft_ = static_cast<uint32_t>(length) + 2;
        } else {
          copyLeft_ = (t & 0x7F) + 4;
        }
        distance = U16();
      }
      if (distance < 0) break;
      copy_ = (write_ - static_cast<uint32_t>(distance)) & 0xFFFF;
    }
    std::fill(frame + i, frame + 8192, 0);
    return i != 8192;
  }

 private:
  int Byte() { return pos_ < in_.size() ? in_[pos_++] : -1; }
  int32_t U16() {
    const int low = Byte();
    if (low < 0) return -1;
    const int high = Byte();
    return high < 0 ? -1 : low | high << 8;
  }
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(65536, 0);
  uint32_t write_ = 0, copy_ = 0, copyLeft_ = 0;
  uint8_t flags_ = 0, mask_ = 0;
};

// The codec's LZ stage, which moves copies in pieces, against the byte at a
// time definition: random bytes (long copies from anywhere, the window
// wrapping many times), and tokens of every form with short distances,
// distance 0 and sources ahead of the write position, ending mid-token.
TEST(VcXpcm, LzStageMatchesTheDefinition) {
  std::mt19937 rng(31337);
  std::vector<uint8_t> random(300000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  LzWriter tokens;
  for (int n = 0; n < 40000; ++n) {
    const uint32_t kind = rng() % 6;
    if (kind == 0) {
      tokens.Literal(static_cast<uint8_t>(rng()));
    } else if (kind == 1) {
      tokens.Token({static_cast<uint8_t>(0x80 | (rng() % 64))});  // distance 1..31 or 0: the next form
    } else if (kind == 2) {
      tokens.Token({0x80, static_cast<uint8_t>(rng() % 4)});  // distance 0..3 from the next byte
    } else if (kind == 3) {
      tokens.Token({static_cast<uint8_t>(0xC0 | (rng() % 64)), static_cast<uint8_t>(rng())});
    } else if (kind == 4) {
      const uint32_t distance = rng() % 2 ? rng() % 24 : rng() % 65536;
      tokens.Token({static_cast<uint8_t>(rng() % 127), static_cast<uint8_t>(distance), static_cast<uint8_t>(distance >> 8)});
    } else {
      tokens.Copy(2 + rng() % 3000, rng() % 3 ? 1 + rng() % 40 : rng() % 65536);
    }
  }
  std::vector<uint8_t> cut = tokens.bytes();
  cut.push_back(0x7F);  // a long copy whose length is cut off
  for (const std::vector<uint8_t>* data : {&random, &cut}) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 0x7FFFFFF0, *data));
    ASSERT_NE(dec, nullptr);
    ReferenceLz reference(*data);
    std::vector<uint8_t> expected(8192);
    for (int frame = 0;; ++frame) {
      if (frame > 0) VcLzFill(dec.get());
      const bool ended = reference.Fill(expected.data());
      ASSERT_EQ(std::vector<uint8_t>(dec->work.vcXpcm.lzFrame, dec->work.vcXpcm.lzFrame + 8192), expected)
          << "frame " << frame;
      ASSERT_EQ(dec->work.vcXpcm.frameEnded, ended ? 1u : 0u);
      if (ended) {
        EXPECT_GT(frame, 16) << "the window wraps";
        break;
      }
    }
  }
}

// A frame of one coefficient is a sinusoid on its bin: (re, im) gives
// re cos + im sin, times 2 at shift 11 (the shift less the 10 of the output).
TEST(VcXpcm, SingleCoefficientGivesItsSinusoid) {
  struct Case {
    int32_t re, im;
    uint32_t bin;
  } cases[] = {{8000, 0, 64}, {0, 8000, 64}, {-5000, 3000, 200}};
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    const std::vector<uint8_t> data =
        LzWriter().Frame(CoefficientFrame().Set(c.bin, c.re, c.im).bytes()).Pad().bytes();
    DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 2 * kSamplesPerFrame, data));
    ASSERT_NE(dec, nullptr);
    const VcXpcmState& vc = dec->work.vcXpcm;
    double worstTime = 0;
    for (uint32_t t = 0; t < 4096; ++t) {
      const double w = 2 * kPi * c.bin * t / 4096;
      worstTime = std::max(worstTime, std::fabs((vc.fftRe[t] >> 10) - 2 * (c.re * std::cos(w) + c.im * std::sin(w))));
    }
    std::vector<int16_t> pcm = RenderAll16(dec.get());
    ASSERT_EQ(pcm.size(), kSamplesPerFrame);
    // The low-pass in floating point, over the ideal crossfaded input.
    double filtered = 0, worstOutput = 0;
    for (uint32_t t = 0; t < kSamplesPerFrame; ++t) {
      const double w = 2 * kPi * c.bin * t / 4096;
      const double ideal = 2 * (c.re * std::cos(w) + c.im * std::sin(w));
      filtered += (ideal * t / 32.0 * (t < 32) + ideal * (t >= 32) - filtered) * 29696 / 65536;
      worstOutput = std::max(worstOutput, std::fabs(pcm[t] - filtered));
    }
    EXPECT_LT(worstTime, 24) << c.bin;    // of up to 16000: the 12-bit twiddles
    EXPECT_LT(worstOutput, 24) << c.bin;  // and the floors of the filter
  }
}

// The filter's arithmetic: value 0, input 1000 gives 453, then 700; with two
// channels the filters take samples in turn.
TEST(VcXpcm, LowPassSteps) {
  struct Case {
    uint32_t channels;
    std::vector<int16_t> first;
  } cases[] = {{1, {453, 700, 835}}, {2, {453, 453, 700, 700}}};
  for (const Case& c : cases) {
    auto vc = StateWithTables(0);
    vc->lpfChannels = c.channels;
    for (uint32_t t = 0; t < 4096; ++t) vc->fftRe[t] = 1000 << 10;
    for (int32_t& o : vc->overlap) o = 1000;
    VcSynthesise(vc.get());
    for (size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(static_cast<int16_t>(ReadLE16(vc->pcmFrame + 2 * i)), c.first[i]) << c.channels << " " << i;
    }
  }
}

// A loud frame (a constant 16000) then a silent one: the silent frame fades
// the loud frame's last 32 samples out over its first 32, and the filter
// then decays to exactly zero and stays there.
TEST(VcXpcm, SilenceAfterALoudFrameCrossfadesThenDecays) {
  LzWriter lz;
  lz.Frame(CoefficientFrame().Set(0, 8000, 0).bytes()).Frame(CoefficientFrame().bytes()).Pad();
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, XpcmFile(1, 0, 1, 2 * 2 * kSamplesPerFrame, lz.bytes()));
  ASSERT_NE(dec, nullptr);
  const std::vector<int16_t> pcm = RenderAll16(dec.get());
  ASSERT_EQ(pcm.size(), 2 * kSamplesPerFrame);
  EXPECT_EQ(pcm[0], 0);  // the first frame fades in from silence
  EXPECT_GE(pcm[kSamplesPerFrame - 1], 15990);

  int32_t y = pcm[kSamplesPerFrame - 1];
  uint32_t zeroFrom = 0;
  for (uint32_t t = 0; t < kSamplesPerFrame; ++t) {
    const int32_t v = t < 32 ? (32 - static_cast<int32_t>(t)) * 500 : 0;
    y += static_cast<int32_t>(std::floor((v - y) * (29696.0 / 65536)));
    ASSERT_EQ(pcm[kSamplesPerFrame + t], y) << t;
    if (y != 0) zeroFrom = t + 1;
  }
  EXPECT_GT(zeroFrom, 32u);
  EXPECT_LT(zeroFrom, 64u);
}

// Input that ends inside a frame: the frame decodes as if the rest were zero
// bytes and is played to its end; then decode stops short.
TEST(VcXpcm, InputEndingInsideAFrameCompletesItWithZeros) {
  std::vector<uint8_t> head(100);
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(i * 37);
  std::unique_ptr<MemoryStream> cutStream, paddedStream;
  DecoderPtr cut = OpenBytes(cutStream, XpcmFile(1, 0, 1, 3 * 8128, LzWriter().Literals(head).bytes()));
  // The same frame with its zeros written out, and more data after it.
  DecoderPtr padded = OpenBytes(
      paddedStream, XpcmFile(1, 0, 1, 3 * 8128, LzWriter().Literals(head).Copy(8092, 32768).Literal(1).bytes()));
  ASSERT_NE(cut, nullptr);
  ASSERT_NE(padded, nullptr);
  std::vector<uint8_t> a(2 * 4000), b(2 * 4000);
  EXPECT_EQ(RenderFrames(cut.get(), a.data(), 4000), 4000u);
  EXPECT_EQ(RenderFrames(padded.get(), b.data(), 4000), 4000u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(RenderFrames(cut.get(), a.data(), 4000), 64u);
  EXPECT_EQ(RenderFrames(padded.get(), b.data(), 4000), 4000u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 128), std::vector<uint8_t>(b.begin(), b.begin() + 128));
  EXPECT_EQ(RenderFrames(cut.get(), a.data(), 4000), 0u);
}

// Four frames: silence, a constant, silence, and the constant again as one
// copy from two frames back. A seek that leaves the frame being played runs
// only the LZ stage over the frames in between: their transforms and the
// low-pass are skipped and the crossfade starts from silence, so a seek into
// frame 2 past frame 1 plays frame 2 as pure silence, where playing through
// hears frame 1 fading out. A backward seek replays from the start.
// The frames' bytes compressed with zlib (the real zlib, level 9).
std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// Coding type 3 inflates to the bytes that type 1's LZ produces: the same
// spectral frames decode to the same samples, through seeks and a replay;
// damage ends the data where it is; bytes beyond what the header's length
// needs are not inflated; a payload that is no zlib stream is refused.
TEST(VcXpcm, DeflatedStreamDecodesAsTheLzStream) {
  std::mt19937 rng(35);
  std::vector<uint8_t> frames(4 * kVcFrameBytes);  // LzWriter::Frame holds for four
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = i % 4096 < 600 ? static_cast<uint8_t>(rng() % 7) : 0;
  const uint32_t pcmBytes = 3 * 2 * kSamplesPerFrame + 1000;  // 3 whole frames and part of a fourth
  const std::vector<uint8_t> lz = XpcmFile(1, 1, 2, pcmBytes, LzWriter().Frame(frames).bytes());
  const std::vector<uint8_t> zlib = XpcmFile(3, 1, 2, pcmBytes, Deflated(frames));
  std::unique_ptr<MemoryStream> lzStream, zlibStream;
  DecoderPtr byLz = OpenBytes(lzStream, lz);
  DecoderPtr byZlib = OpenBytes(zlibStream, zlib);
  ASSERT_NE(byZlib, nullptr);
  EXPECT_EQ(byZlib->codec->id, kCodecVcXpcm);
  const std::vector<int16_t> expected = RenderAll16(byLz.get(), 777);
  EXPECT_EQ(expected.size(), pcmBytes / 2);
  const std::vector<int16_t> inflated = RenderAll16(byZlib.get(), 777);
  ASSERT_EQ(inflated.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(inflated[i], expected[i]) << "sample " << i;
  for (uint32_t target : {5000u, 100u, 0u, 6000u}) {
    SeekToFrame(byZlib.get(), target);
    int16_t frame[2];
    ASSERT_EQ(RenderFrames(byZlib.get(), reinterpret_cast<uint8_t*>(frame), 1), 1u) << target;
    EXPECT_EQ(frame[0], expected[2 * target]) << target;
    EXPECT_EQ(frame[1], expected[2 * target + 1]) << target;
  }

  // Damage in the last quarter: the frames before it decode as they should, then the data end.
  std::vector<uint8_t> damaged = zlib;
  for (size_t i = damaged.size() * 3 / 4; i < damaged.size(); ++i) damaged[i] ^= 0x5A;
  std::unique_ptr<MemoryStream> damagedStream;
  DecoderPtr cut = OpenBytes(damagedStream, damaged);
  ASSERT_NE(cut, nullptr);
  const std::vector<int16_t> partial = RenderAll16(cut.get(), 4096);
  EXPECT_LT(partial.size(), expected.size());
  ASSERT_GE(partial.size(), kSamplesPerFrame);
  EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + kSamplesPerFrame, expected.begin()));

  // A stream that holds far more than the header's length: only what is needed is inflated.
  std::vector<uint8_t> more(64 * kVcFrameBytes, 0);
  std::copy(frames.begin(), frames.end(), more.begin());
  std::unique_ptr<MemoryStream> moreStream;
  DecoderPtr longer = OpenBytes(moreStream, XpcmFile(3, 1, 2, pcmBytes, Deflated(more)));
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(RenderAll16(longer.get(), 4096), expected);
  EXPECT_EQ(longer->work.vcXpcm.inflateLeft, 0u);
  // It says so, for a front end's warning, once decoding reaches the stated
  // end; so does a stream one byte too long. One that holds just what is
  // needed, or less, does not.
  EXPECT_TRUE(HasDataPastLength(longer.get()));
  std::vector<uint8_t> oneMore = frames;
  oneMore.push_back(0);
  std::unique_ptr<MemoryStream> oneMoreStream;
  DecoderPtr byteLonger = OpenBytes(oneMoreStream, XpcmFile(3, 1, 2, pcmBytes, Deflated(oneMore)));
  ASSERT_NE(byteLonger, nullptr);
  EXPECT_FALSE(HasDataPastLength(byteLonger.get()));
  EXPECT_EQ(RenderAll16(byteLonger.get(), 4096), expected);
  EXPECT_TRUE(HasDataPastLength(byteLonger.get()));
  EXPECT_FALSE(HasDataPastLength(byZlib.get()));
  EXPECT_FALSE(HasDataPastLength(cut.get()));

  std::unique_ptr<MemoryStream> plainStream;
  EXPECT_EQ(OpenBytes(plainStream, XpcmFile(3, 1, 2, pcmBytes, LzWriter().Frame(frames).bytes())), nullptr);
}

TEST(VcXpcm, Seeks) {
  LzWriter lz;
  lz.Frame(CoefficientFrame().bytes()).Frame(CoefficientFrame().Set(0, 8000, 0).bytes());
  lz.Frame(CoefficientFrame().bytes()).Copy(8192, 16384).Pad();
  const std::vector<uint8_t> file = XpcmFile(1, 0, 1, 2 * 4 * kSamplesPerFrame, lz.bytes());
  std::unique_ptr<MemoryStream> refStream;
  DecoderPtr ref = OpenBytes(refStream, file);
  ASSERT_NE(ref, nullptr);
  const std::vector<int16_t> straight = RenderAll16(ref.get());
  ASSERT_EQ(straight.size(), 4 * kSamplesPerFrame);
  ASSERT_NE(straight[2 * kSamplesPerFrame + 10], 0);
  ASSERT_EQ(straight[3 * kSamplesPerFrame - 1], 0);

  struct Case {
    const char* what;
    uint32_t playedFirst, target;
    bool replays;      // goes back to the start of the data
    bool skipsFrame1;  // frame 2 plays as silence
  } cases[] = {
      {"back into frame 0", 10000, 1234, true, false},
      {"forward inside frame 0", 0, 100, false, false},
      {"frame 0 played to its last byte, into frame 1", kSamplesPerFrame, kSamplesPerFrame + 5, false, false},
      {"from frame 0 into frame 2", 0, 2 * kSamplesPerFrame + 10, false, true},
      {"back from frame 3 into frame 2", 15000, 2 * kSamplesPerFrame + 10, true, true},
      {"into frame 3", 10, 3 * kSamplesPerFrame + 100, false, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> scratch(2 * 16384);
    if (c.playedFirst) {
      ASSERT_EQ(RenderFrames(dec.get(), scratch.data(), c.playedFirst), c.playedFirst);
    }
    stream->seeks.clear();
    SeekToFrame(dec.get(), c.target);
    EXPECT_EQ(dec->currentFrame, c.target) << c.what;
    EXPECT_EQ(stream->seeks, c.replays ? std::vector<uint32_t>{32} : std::vector<uint32_t>{}) << c.what;

    std::vector<int16_t> expected(straight.begin() + c.target, straight.end());
    if (c.skipsFrame1) std::fill(expected.begin(), expected.begin() + (3 * kSamplesPerFrame - c.target), 0);
    EXPECT_EQ(RenderAll16(dec.get()), expected) << c.what;
  }

  // Past the end: nothing to play, and a seek back still plays from there.
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  SeekToFrame(dec.get(), 4 * kSamplesPerFrame + 17);
  uint8_t out[2];
  EXPECT_EQ(RenderFrames(dec.get(), out, 1), 0u);
  SeekToFrame(dec.get(), 50);
  EXPECT_EQ(RenderAll16(dec.get()), std::vector<int16_t>(straight.begin() + 50, straight.end()));
}

TEST(VcXpcm, SeekWithABlockAlignLargerThanAFrame) {
  // One output frame of 20000 bytes spans three codec frames.
  std::vector<uint8_t> file = XpcmFile(1, 0, 1, 3 * 20000, LzWriter().Literal(3).Copy(60000, 1).Pad().bytes());
  file[24] = 0x20;  // blockAlign 20000
  file[25] = 0x4E;
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->blockAlign, 20000u);
  SeekToFrame(dec.get(), 2);
  EXPECT_EQ(dec->currentFrame, 2u);
  std::vector<uint8_t> out(20000);
  EXPECT_EQ(RenderFrames(dec.get(), out.data(), 1), 1u);
}

}  // namespace
