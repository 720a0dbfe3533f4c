// BasiL WPD: run-length DPCM, decoded whole at open.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/rl_dpcm.h"
#include "codec_test_support.h"

namespace {

// The four streams of a payload, in the order they are stored after the
// offset table.
struct Streams {
  std::vector<uint8_t> codes;  // packed 3-bit codes
  std::vector<uint8_t> nibbles;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> words;
};

// 3-bit codes, lowest bit first, running across bytes.
std::vector<uint8_t> PackCodes(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (int c : codes) {
    bits |= static_cast<uint32_t>(c) << count;
    count += 3;
    for (; count >= 8; count -= 8, bits >>= 8) out.push_back(static_cast<uint8_t>(bits));
  }
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

// Low nibble first.
std::vector<uint8_t> PackNibbles(const std::vector<int>& nibbles) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < nibbles.size(); ++i) {
    if (i % 2 == 0) {
      out.push_back(static_cast<uint8_t>(nibbles[i]));
    } else {
      out.back() |= static_cast<uint8_t>(nibbles[i] << 4);
    }
  }
  return out;
}

std::vector<uint8_t> PackWords(const std::vector<uint32_t>& words) {
  ByteWriter w;
  for (uint32_t v : words) w.U16(v);
  return w.bytes();
}

std::vector<uint8_t> WpdFile(const Streams& s, uint32_t pcmBytes, uint32_t channels = 1, uint32_t blockAlign = 2,
                             uint32_t version = 1) {
  ByteWriter w;
  w.U8(' ').U8('D').U8('P').U8('W').U32(version).U32(2).U32(channels).U32(16).U32(22050).U32(pcmBytes);
  w.Zeros(16).U16(blockAlign).Zeros(22);
  uint32_t at = 16;
  for (const std::vector<uint8_t>* stream : {&s.codes, &s.nibbles, &s.bytes, &s.words}) {
    w.U32(at);
    at += static_cast<uint32_t>(stream->size());
  }
  return w.Bytes(s.codes).Bytes(s.nibbles).Bytes(s.bytes).Bytes(s.words).bytes();
}

std::vector<uint8_t> RenderAllBytes(Decoder* dec) {
  std::vector<uint8_t> out(dec->pcmBytes + 8);
  const uint32_t frames = RenderFrames(dec, out.data(), dec->totalFrames + 1);
  out.resize(static_cast<size_t>(frames) * dec->blockAlign);
  return out;
}

TEST(RlDpcm, HeaderFieldsAndTheStreamIsReleasedAtOpen) {
  Streams s{PackCodes({0}), {}, {}, PackWords({7})};
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, WpdFile(s, 12, 2, 4));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->codec->id, kCodecRlDpcm);
  EXPECT_EQ(dec->channels, 2u);
  EXPECT_EQ(dec->bitsPerSample, 16u);
  EXPECT_EQ(dec->sampleRate, 22050u);
  EXPECT_EQ(dec->blockAlign, 4u);
  EXPECT_EQ(dec->dataOffset, 68u);
  EXPECT_EQ(dec->totalFrames, 3u);
  EXPECT_EQ(dec->loopFrames, 0u);
  EXPECT_EQ(dec->stream, nullptr);
  EXPECT_EQ(stream->refs, 1);  // only the caller's own reference is left
  stream->seeks.clear();
  ResetDecoder(dec.get());
  SeekToFrame(dec.get(), 1);
  EXPECT_TRUE(stream->seeks.empty());
}

// Each case: the streams, pcmBytes, and the output bytes.
TEST(RlDpcm, WorkedCodes) {
  auto samples = [](const std::vector<uint32_t>& v) { return PackWords(v); };
  struct Case {
    const char* what;
    Streams streams;
    uint32_t pcmBytes;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"codes 0, 1, 7: a word, a nibble, a run of 4",
       {PackCodes({0, 1, 7}), PackNibbles({3}), {4}, PackWords({500})},
       12,
       samples({500, 503, 503, 503, 503, 503})},
      {"code 7 with n 0 writes once", {PackCodes({0, 7, 1}), PackNibbles({1}), {0}, PackWords({9})}, 6,
       samples({9, 9, 10})},
      {"the value wraps at 16 bits both ways", {PackCodes({2, 3, 4}), PackNibbles({1}), {2, 3}, {}}, 6,
       samples({0xFFFF, 1, 0xFFFE})},
      {"codes 5 and 6: nibble << 8 plus a byte", {PackCodes({5, 6}), PackNibbles({0xA, 0x1}), {0x0B, 0x02}, {}}, 4,
       samples({0xA0B, 0xA0B - 0x102})},
      // 0x19 = 0b00011001: code 1, code 3, and bits 6-7 (00) with bit 0 of
      // the next byte (1) make code 4.
      {"code bits lowest first across bytes", {{0x19, 0x01}, PackNibbles({5}), {7, 2}, {}}, 6, samples({5, 12, 10})},
      {"a run stops at the end of the output", {PackCodes({0, 7}), {}, {10}, PackWords({1})}, 8,
       samples({1, 1, 1, 1})},
      {"a last sample that does not fit gives its low byte", {PackCodes({0, 7}), {}, {3}, PackWords({0x1234})}, 5,
       {0x34, 0x12, 0x34, 0x12, 0x34}},
      // The third code (bits 6-7 and a missing byte) is 0 and reads a word
      // past the end.
      {"reads past the payload give zero", {{0x01}, PackNibbles({3}), {}, {}}, 6, samples({3, 0, 0})},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, WpdFile(c.streams, c.pcmBytes, 1, 1));
    ASSERT_NE(dec, nullptr) << c.what;
    EXPECT_EQ(RenderAllBytes(dec.get()), c.expected) << c.what;
  }
}

TEST(RlDpcm, StartOffsetsPastThePayloadReadZeros) {
  ByteWriter payload;
  payload.U32(16).U32(0xFFFFFFF0u).U32(0x80000000u).U32(0xFFFFFFFFu).Bytes(PackCodes({1, 3, 5, 0, 7}));
  std::vector<uint8_t> file = WpdFile({}, 10);
  file.resize(68);
  file.insert(file.end(), payload.bytes().begin(), payload.bytes().end());
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, file);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(RenderAllBytes(dec.get()), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(GetDataFrames(dec.get()), 0u);  // the first code's nibble is already missing
}

// A file cut short: the frames from the code whose data are missing on are
// silence, and the open says how many frames its data really hold.
TEST(RlDpcm, DataCutShortAreCountedAtOpen) {
  const Streams s{PackCodes({0, 0, 0}), {}, {}, PackWords({0x0101, 0x0202, 0x0303})};
  for (size_t cut : {0, 1, 2, 3}) {
    std::vector<uint8_t> file = WpdFile(s, 6);
    file.resize(file.size() - cut);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    ASSERT_NE(dec, nullptr) << cut;
    EXPECT_EQ(GetTotalFrames(dec.get()), 3u);
    EXPECT_EQ(GetDataFrames(dec.get()), cut == 0 ? 3u : cut <= 2 ? 2u : 1u) << cut;
  }
}

// Stereo, 4 bytes a frame: copies whole frames, a cut frame is not counted.
TEST(RlDpcm, DecodeAndSeekCopyWholeFramesWithoutReplay) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 11; ++i) words.push_back(0x100 + i);
  Streams s{PackCodes(std::vector<int>(11, 0)), {}, {}, PackWords(words)};
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, WpdFile(s, 22, 2, 4));
  ASSERT_NE(dec, nullptr);
  ASSERT_EQ(dec->totalFrames, 5u);

  uint8_t out[64];
  SeekToFrame(dec.get(), 3);
  EXPECT_EQ(dec->currentFrame, 3u);
  EXPECT_EQ(dec->codec->decode(dec.get(), out, 10), 2u);  // frames 3, 4 and the cut half frame
  EXPECT_EQ(ReadLE16(out), 0x106u);
  EXPECT_EQ(ReadLE16(out + 8), 0x10Au);
  EXPECT_EQ(dec->codec->decode(dec.get(), out, 10), 0u);

  SeekToFrame(dec.get(), 1);
  EXPECT_EQ(RenderFrames(dec.get(), out, 1), 1u);
  EXPECT_EQ(ReadLE16(out), 0x102u);
  EXPECT_EQ(dec->currentFrame, 2u);

  // Targets beyond the end, also where frame x blockAlign wraps 32 bits.
  for (uint32_t target : {5u, 6u, 0x40000000u, 0xFFFFFFFFu}) {
    SeekToFrame(dec.get(), target);
    EXPECT_EQ(dec->currentFrame, target);
    EXPECT_EQ(dec->codec->decode(dec.get(), out, 1), 0u) << target;
  }
  ResetDecoder(dec.get());
  EXPECT_EQ(RenderAll16(dec.get()).size(), 10u);
}

// A header may only ask for what its payload could describe: every 3-bit
// code writes at most 255 samples. Under the sanitizers an allocation
// sized from the header would abort the test instead.
TEST(RlDpcm, SizesThePayloadCannotJustifyAreRefused) {
  const std::vector<uint8_t> smallCodes = PackCodes({0});
  struct Case {
    const char* what;
    uint32_t payloadBytes;
    uint32_t pcmBytes;
    bool opens;
  } cases[] = {
      {"32-byte payload, 86 codes of 255 samples", 32, 86 * 510, true},
      {"one byte more", 32, 86 * 510 + 1, false},
      {"gigabytes from a 100-byte file", 32, 0xFFFFFFF0u, false},
      {"payload shorter than its offset table", 15, 2, false},
      {"past the 256 MiB cap although the payload could describe it", 200000, kRlMaxPcmBytes + 1, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = WpdFile({}, c.pcmBytes);
    file.resize(68 + c.payloadBytes);
    std::unique_ptr<MemoryStream> stream;
    DecoderPtr dec = OpenBytes(stream, file);
    EXPECT_EQ(dec != nullptr, c.opens) << c.what;
    dec.reset();
    EXPECT_EQ(stream->refs, 1) << c.what;
  }
  EXPECT_EQ(RlMaxPcmBytes(32), uint64_t{86} * 510);
}

TEST(RlDpcm, OtherHeadersAreRefusedOrNotThisFormat) {
  std::unique_ptr<MemoryStream> stream;
  EXPECT_EQ(OpenBytes(stream, WpdFile({PackCodes({0}), {}, {}, PackWords({1})}, 2, 1, 2, 3)), nullptr);
  EXPECT_EQ(stream->refs, 1);
}

// Chooses the shortest code for every sample and runs for repeats; the
// decoder must give the samples back exactly.
Streams Encode(const std::vector<int16_t>& samples) {
  std::vector<int> codes, nibbles;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
  uint32_t value = 0;
  for (size_t i = 0; i < samples.size();) {
    const uint32_t s = static_cast<uint16_t>(samples[i]);
    const int delta = static_cast<int16_t>(static_cast<uint16_t>(s - value));
    const int magnitude = std::abs(delta);
    if (delta == 0) {
      uint32_t run = 1;
      while (run < 255 && i + run < samples.size() && static_cast<uint16_t>(samples[i + run]) == value) ++run;
      codes.push_back(7);
      bytes.push_back(static_cast<uint8_t>(run));
      i += run;
      continue;
    }
    if (magnitude <= 15) {
      codes.push_back(delta > 0 ? 1 : 2);
      nibbles.push_back(magnitude);
    } else if (magnitude <= 255) {
      codes.push_back(delta > 0 ? 3 : 4);
      bytes.push_back(static_cast<uint8_t>(magnitude));
    } else if (magnitude <= 0xFFF) {
      codes.push_back(delta > 0 ? 5 : 6);
      nibbles.push_back(magnitude >> 8);
      bytes.push_back(static_cast<uint8_t>(magnitude));
    } else {
      codes.push_back(0);
      words.push_back(s);
    }
    value = s;
    ++i;
  }
  return {PackCodes(codes), PackNibbles(nibbles), bytes, PackWords(words)};
}

// Every code at every bit phase of the code stream, and nibble pairs that
// codes 1, 2, 5 and 6 share.
TEST(RlDpcm, RoundTripOfEveryKindOfStep) {
  std::vector<int16_t> samples;
  uint32_t seed = 12345;
  int16_t v = 0;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245 + 12345;
    const uint32_t r = seed >> 16;
    const int limits[] = {0, 15, 255, 0xFFF, 0xFFFF};
    const int limit = limits[r % 5];
    if (limit == 0) {
      for (uint32_t k = r % 300; k > 0; --k) samples.push_back(v);
      continue;
    }
    v = static_cast<int16_t>(v + static_cast<int>((r >> 3) % (2 * limit + 1)) - limit);
    samples.push_back(v);
  }
  std::unique_ptr<MemoryStream> stream;
  DecoderPtr dec = OpenBytes(stream, WpdFile(Encode(samples), static_cast<uint32_t>(2 * samples.size()), 2, 4));
  ASSERT_NE(dec, nullptr);
  std::vector<int16_t> decoded = RenderAll16(dec.get(), 333);
  if (samples.size() % 2) samples.pop_back();  // a cut last frame is not counted
  EXPECT_EQ(decoded, samples);
}

}  // namespace
