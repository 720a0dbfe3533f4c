// The container probe: one table of containers, each with its check, in the
// order they are tried, strongest signature first; and the list of codecs.
// Every branch that accepts sets every field it reports, so a check that does
// not match leaves nothing behind for a later one.
#include "core/probe.h"

#include <cstring>

#include "core/ad_xpcm.h"
#include "core/bw_adpcm.h"
#include "core/codec.h"
#include "core/dvi_adpcm.h"
#include "core/ima_adpcm.h"
#include "core/ms_adpcm.h"
#include "core/nwa.h"
#include "core/oki_adpcm.h"
#include "core/pcm.h"
#include "core/px_adpcm.h"
#include "core/rl_dpcm.h"
#include "core/vc_xpcm.h"
#include "core/xa_adpcm.h"
#include "platform/windows_api.h"

namespace {

bool HasMagic(const uint8_t* header, uint32_t offset, const char* magic) {
  return memcmp(header + offset, magic, 4) == 0;
}

// A 3-byte magic followed by a version digit other than the ones we read:
// "KWF1", "wdt7". Plainly that family's header, so it is refused, not left to
// the headerless fallback.
bool IsOtherVersion(const uint8_t* header, const char* magic3, const char* known) {
  return memcmp(header, magic3, 3) == 0 && header[3] >= '0' && header[3] <= '9' && strchr(known, header[3]) == nullptr;
}

// Circus XPCM.
//   0x00(4): "XPCM"            0x04(4): pcmBytes
//   0x08(1): coding type: 0 PCM, 1 VC-XPCM (LZ), 2 AD-XPCM, 3 VC-XPCM (zlib)
//   0x09(1): VC-XPCM table selector
//   0x0C(2): format tag, 1     0x0E(2): channels
//   0x10(4): sample rate       0x18(2): blockAlign
//   0x1A(2): bitsPerSample     0x1C:    data (types 1 and 3: 4 more header bytes)
ProbeResult ProbeXpcm(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (!HasMagic(header, 0, "XPCM")) return kProbeNoMatch;
  if (ReadLE16(header + 0x0C) != 1) {
    wsprintfA(why->text, "with format tag %u (only 1 is known): not decoded", ReadLE16(header + 0x0C));
    return kProbeReject;
  }
  SetFormat(dec, ReadLE32(header + 0x10), ReadLE16(header + 0x0E), ReadLE16(header + 0x1A),
            ReadLE16(header + 0x18), 28, ReadLE32(header + 0x04));
  switch (header[0x08]) {
    case 0:
      UseCodec(dec, kRawPcmCodec);
      return kProbeAccept;
    case 1:
    case 3:  // the same byte stream, compressed with zlib in place of the LZ
      // The low-pass keeps one value per channel, for at most six.
      if (dec->bitsPerSample != 16 || dec->channels == 0 || dec->channels > kVcFilterChannels) {
        wsprintfA(why->text, "of VC-XPCM with %u channels of %u bits (1 to 6 of 16 decode): not decoded",
                  dec->channels, dec->bitsPerSample);
        return kProbeReject;
      }
      dec->dataOffset = 32;
      VcBuildTables(&dec->work.vcXpcm, header[0x09]);
      UseCodec(dec, kVcXpcmCodec);
      if (header[0x08] == 3) {
        // A zlib stream: a deflate method byte and a header check that divides by 31.
        if ((header[0x20] & 0x0F) != 8 || (header[0x20] * 256u + header[0x21]) % 31 != 0) {
          return Refuse(why, "of VC-XPCM in zlib whose data are no zlib stream: not decoded");
        }
        if (!VcUseInflate(&dec->work.vcXpcm, dec->pcmBytes)) return Refuse(why, "whose inflater cannot be set up");
      }
      return kProbeAccept;
    case 2:
      // Its frames are 16 bits of every channel, whatever the header's blockAlign says.
      if (dec->bitsPerSample != 16 || dec->channels == 0 || dec->channels > 2 || dec->blockAlign != 2 * dec->channels) {
        wsprintfA(why->text, "of AD-XPCM with %u channels of %u bits, %u bytes a frame (1 or 2 of 16 decode): not decoded",
                  dec->channels, dec->bitsPerSample, dec->blockAlign);
        return kProbeReject;
      }
      UseCodec(dec, kAdXpcmCodec);
      return kProbeAccept;
    default:
      wsprintfA(why->text, "with coding type %u (0 to 3 are known): not decoded", header[0x08]);
      return kProbeReject;
  }
}

// BasiL WPD (RL-DPCM, decoded whole at open).
//   0x00(4): " DPW"   0x04(4): 1   0x08(4): 2   0x0C(4): channels
//   0x10(4): bits     0x14(4): sample rate      0x18(4): pcmBytes
//   0x2C(2): blockAlign                         0x44:    data to the end
ProbeResult ProbeWpd(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  if (!HasMagic(header, 0, " DPW")) return kProbeNoMatch;
  if (streamSize <= kRlHeaderBytes) {
    wsprintfA(why->text, "of %u bytes, no more than its 68-byte header: not decoded", streamSize);
    return kProbeReject;
  }
  if (ReadLE32(header + 0x04) != 1 || ReadLE32(header + 0x08) != 2) {
    wsprintfA(why->text, "with version words %u and %u (1 and 2 are known): not decoded", ReadLE32(header + 0x04),
              ReadLE32(header + 0x08));
    return kProbeReject;
  }
  SetFormat(dec, ReadLE32(header + 0x14), ReadLE32(header + 0x0C), ReadLE32(header + 0x10),
            ReadLE16(header + 0x2C), kRlHeaderBytes, ReadLE32(header + 0x18));
  UseCodec(dec, kRlDpcmCodec);
  if (RlLoadSound(dec, streamSize)) return kProbeAccept;
  return Refuse(why, "whose sound cannot be read and decoded into memory: not decoded");
}

// TamaSoft MPF.
//   0x00(4): "MPF "   0x04(2): version, 0-1 linear PCM, 2+ mu-law
//   0x06(2): channels 0x08(4): sample rate
//   0x10(2): blockAlign (PCM)   0x12(2): bits (PCM)
//   0x14(4): N, pcmBytes = 2 x N   0x18: data
ProbeResult ProbeMpf(Decoder* dec, const uint8_t* header, uint32_t, Refusal*) {
  if (!HasMagic(header, 0, "MPF ")) return kProbeNoMatch;
  const uint32_t channels = ReadLE16(header + 0x06);
  const uint32_t pcmBytes = 2 * ReadLE32(header + 0x14);
  if (ReadLE16(header + 0x04) <= 1) {
    SetFormat(dec, ReadLE32(header + 0x08), channels, ReadLE16(header + 0x12), ReadLE16(header + 0x10), 24,
              pcmBytes);
    UseCodec(dec, kRawPcmCodec);
  } else {
    SetFormat(dec, ReadLE32(header + 0x08), channels, 16, 2 * channels, 24, pcmBytes);
    BuildUlawTable(&dec->work.ulaw);
    UseCodec(dec, kUlawPcmCodec);
  }
  return kProbeAccept;
}

// StudioMiris WDT; "wdt1" is an intro followed by the part that repeats.
//   wdt0: 0x04(4) pcmBytes, fields from 0x0A, data at 0x18
//   wdt1: 0x04(4) intro bytes, 0x08(4) loop bytes, fields from 0x0E, data at 0x1C
//   fields: +0(2) channels, +2(4) sample rate, +10(2) blockAlign, +12(2) bits
ProbeResult ProbeWdt(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (IsOtherVersion(header, "wdt", "01")) {
    wsprintfA(why->text, "of version \"wdt%c\" (wdt0 and wdt1 are known): not decoded", header[3]);
    return kProbeReject;
  }
  const bool looped = HasMagic(header, 0, "wdt1");
  if (!looped && !HasMagic(header, 0, "wdt0")) return kProbeNoMatch;
  const uint32_t fields = looped ? 0x0E : 0x0A;
  const uint32_t blockAlign = ReadLE16(header + fields + 10);
  const uint32_t pcmBytes = looped ? ReadLE32(header + 0x04) + ReadLE32(header + 0x08) : ReadLE32(header + 0x04);
  SetFormat(dec, ReadLE32(header + fields + 2), ReadLE16(header + fields), ReadLE16(header + fields + 12),
            blockAlign, looped ? 28 : 24, pcmBytes);
  if (looped && blockAlign != 0) dec->loopFrames = ReadLE32(header + 0x08) / blockAlign;
  UseCodec(dec, kRawPcmCodec);
  return kProbeAccept;
}

// Hayashigumi KWF.
//   0x00(4): "KWF0"   0x0C(4): pcmBytes   0x2A(2): channels   0x2C(4): sample rate
//   0x34(2): blockAlign   0x36(2): bits   0x40: data
ProbeResult ProbeKwf(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (IsOtherVersion(header, "KWF", "0")) {
    wsprintfA(why->text, "of version \"KWF%c\" (KWF0 is known): not decoded", header[3]);
    return kProbeReject;
  }
  if (!HasMagic(header, 0, "KWF0")) return kProbeNoMatch;
  SetFormat(dec, ReadLE32(header + 0x2C), ReadLE16(header + 0x2A), ReadLE16(header + 0x36),
            ReadLE16(header + 0x34), 64, ReadLE32(header + 0x0C));
  UseCodec(dec, kRawPcmCodec);
  return kProbeAccept;
}

// jANIS PX.
//   0x00(4): "fPX "   0x08(4): "cTRK"   0x0C(4): track size S
//   0x14(4): H, data at H + 8          0x1C(4): sample rate, 0 = 44100
//   0x22(2): channels, 0 rejected      0x24(2): bits
//   0x26(1): track type, 0 PCM, 2 PX ADPCM   0x27(1): 0 for type 2
// A type-0 track may be followed by a 24-byte "cSLP" chunk, loop start frame at +0x0C.
ProbeResult ProbePx(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (!HasMagic(header, 0, "fPX ")) return kProbeNoMatch;
  if (!HasMagic(header, 8, "cTRK")) return Refuse(why, "without the \"cTRK\" track it must begin with: not decoded");
  const uint32_t dataOffset = ReadLE32(header + 0x14) + 8;
  const uint32_t storedBytes = ReadLE32(header + 0x0C) + 8 - dataOffset;
  uint32_t sampleRate = ReadLE32(header + 0x1C);
  if (sampleRate == 0) sampleRate = 44100;
  const uint32_t channels = ReadLE16(header + 0x22);
  const uint32_t bits = ReadLE16(header + 0x24);
  if (channels == 0) return Refuse(why, "of 0 channels: not decoded");
  switch (header[0x26]) {
    case 0: {
      if (bits != 16) {
        wsprintfA(why->text, "of linear PCM at %u bits (16 decode): not decoded", bits);
        return kProbeReject;
      }
      SetFormat(dec, sampleRate, channels, 16, 2 * channels, dataOffset, storedBytes);
      UseCodec(dec, kRawPcmCodec);
      uint8_t chunk[24];
      StreamSeek(dec, dataOffset + storedBytes);
      if (StreamRead(dec, chunk, sizeof chunk) == sizeof chunk && HasMagic(chunk, 0, "cSLP")) {
        dec->loopFrames = dec->pcmBytes / dec->blockAlign - ReadLE32(chunk + 0x0C);
      }
      return kProbeAccept;
    }
    case 2:
      // The per-channel state of the Decoder has room for kMaxChannels.
      if (header[0x27] != 0 || channels > kMaxChannels) {
        wsprintfA(why->text, "of PX ADPCM with %u channels and byte 0x27 = %u (1 to 6, 0): not decoded", channels,
                  header[0x27]);
        return kProbeReject;
      }
      SetFormat(dec, sampleRate, channels, 16, 2 * channels, dataOffset,
                storedBytes / kPxBlockBytes * (2 * kPxBlockSamples));
      UseCodec(dec, kPxAdpcmCodec);
      return kProbeAccept;
    default:
      wsprintfA(why->text, "with track type %u (0 and 2 are known): not decoded", header[0x26]);
      return kProbeReject;
  }
}

// CLOVER BW: magic at 4.
//   0x00(4): dataOffset   0x04(4): "bw  "   0x08(4): N, pcmBytes = 4 x N
//   0x10(4): sample rate  0x14(4): channels 0x24(4), 0x2C(4): start values
// The header has start values, and the codec state, for two channels only.
ProbeResult ProbeBw(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (!HasMagic(header, 4, "bw  ")) return kProbeNoMatch;
  const uint32_t channels = ReadLE32(header + 0x14);
  if (channels == 0 || channels > 2) {
    wsprintfA(why->text, "of %u channels (1 or 2 decode): not decoded", channels);
    return kProbeReject;
  }
  SetFormat(dec, ReadLE32(header + 0x10), channels, 16, 2 * channels, ReadLE32(header + 0x00),
            4 * ReadLE32(header + 0x08));
  dec->work.bw.initialStep[0] = ReadLE32(header + 0x24);
  dec->work.bw.initialStep[1] = ReadLE32(header + 0x2C);
  UseCodec(dec, kBwAdpcmCodec);
  return kProbeAccept;
}

// "DVI.", big-endian, only in streams of at least 2048 bytes; always 44100 Hz
// 16-bit stereo.
//   0x04(4): dataOffset   0x08(4): frame count   0x0C(4): loop start, 0xFFFFFFFF none
//   0x17(1), 0x27(1): left and right step index at the loop start
ProbeResult ProbeDvi(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  if (!HasMagic(header, 0, "DVI.")) return kProbeNoMatch;
  if (streamSize < 2048) {
    wsprintfA(why->text, "of %u bytes, shorter than the 2048 its header and data take: not decoded", streamSize);
    return kProbeReject;
  }
  const uint32_t frameCount = ReadBE32(header + 0x08);
  const uint32_t loopStart = ReadBE32(header + 0x0C);
  SetFormat(dec, 44100, 2, 16, 4, ReadBE32(header + 0x04), 4 * frameCount);
  // A loop start after the last frame (0xFFFFFFFF among them) means no loop.
  if (loopStart < frameCount) dec->loopFrames = frameCount - loopStart;
  dec->work.dviAdpcm.loopStepIndex[0] = DviLoopStepIndex(header[0x17]);
  dec->work.dviAdpcm.loopStepIndex[1] = DviLoopStepIndex(header[0x27]);
  UseCodec(dec, kDviAdpcmCodec);
  return kProbeAccept;
}

// The format fields of a "fmt " chunk that plays as stored linear PCM.
//   0x00(2): format tag, 1 PCM or 0xFFFE extensible   0x02(2): channels
//   0x04(4): sample rate   0x0C(2): blockAlign   0x0E(2): bits
//   0x18(16): extensible only, the subformat GUID
bool IsPlainPcmFormat(const uint8_t* fmt, uint32_t fmtBytes) {
  // KSDATAFORMAT_SUBTYPE_PCM.
  static constexpr uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const uint32_t tag = ReadLE16(fmt);
  const bool extensiblePcm = tag == 0xFFFE && fmtBytes >= 0x28 && memcmp(fmt + 0x18, kPcmSubformat, 16) == 0;
  const uint32_t channels = ReadLE16(fmt + 0x02);
  return (tag == 1 || extensiblePcm) && channels >= 1 && channels <= kMaxChannels && ReadLE32(fmt + 0x04) != 0 &&
         ReadLE16(fmt + 0x0C) == channels * ((ReadLE16(fmt + 0x0E) + 7) / 8);
}

// A RIFF WAVE file in any other layout (an 18-byte or extensible "fmt "
// chunk, a "LIST" or "fact" chunk before "data", as ordinary writers make
// them): its chunks are walked through the stream. Only stored linear PCM
// plays; every other such file is refused rather than left to the headerless
// fallback, which would play its bytes as noise.
ProbeResult ProbeRiffChunks(Decoder* dec, uint32_t streamSize, Refusal* why) {
  uint8_t fmt[0x28] = {};
  bool havePcmFormat = false;
  uint64_t at = 12;
  while (at + 8 <= streamSize) {
    uint8_t chunk[8];
    StreamSeek(dec, static_cast<uint32_t>(at));
    if (StreamRead(dec, chunk, 8) != 8) return Refuse(why, "whose chunks cannot be read: not decoded");
    const uint32_t size = ReadLE32(chunk + 4);
    const uint64_t body = at + 8;
    if (HasMagic(chunk, 0, "data")) {
      if (!havePcmFormat) return Refuse(why, "with its \"data\" chunk before any \"fmt \" chunk: not decoded");
      const uint64_t held = streamSize - body;
      SetFormat(dec, ReadLE32(fmt + 0x04), ReadLE16(fmt + 0x02), ReadLE16(fmt + 0x0E), ReadLE16(fmt + 0x0C),
                static_cast<uint32_t>(body), static_cast<uint32_t>(size < held ? size : held));
      UseCodec(dec, kRawPcmCodec);
      return kProbeAccept;
    }
    if (body + size > streamSize) {
      wsprintfA(why->text, "whose chunk at %u runs past its end: not decoded", static_cast<uint32_t>(at));
      return kProbeReject;
    }
    if (HasMagic(chunk, 0, "fmt ")) {
      if (size < 16) return Refuse(why, "with a \"fmt \" chunk shorter than 16 bytes: not decoded");
      const uint32_t want = size < sizeof fmt ? size : sizeof fmt;
      memset(fmt, 0, sizeof fmt);
      if (StreamRead(dec, fmt, want) != want) return Refuse(why, "whose \"fmt \" chunk cannot be read: not decoded");
      havePcmFormat = IsPlainPcmFormat(fmt, want);
      if (!havePcmFormat) {
        wsprintfA(why->text, "of format 0x%04X, %u channels of %u bits (only linear PCM decodes): not decoded",
                  ReadLE16(fmt), ReadLE16(fmt + 0x02), ReadLE16(fmt + 0x0E));
        return kProbeReject;
      }
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return Refuse(why, "without a \"data\" chunk: not decoded");
}

// RIFF WAVE. The canonical 44-byte layout is read from the header alone: a
// 16-byte PCM "fmt " chunk directly followed by "data".
//   0x16(2): channels   0x18(4): sample rate   0x20(2): blockAlign
//   0x22(2): bits       0x28(4): pcmBytes      0x2C: data
ProbeResult ProbeRiff(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  if (HasMagic(header, 0, "RF64") && HasMagic(header, 8, "WAVE")) {
    return Refuse(why, "in its RF64 form (for files over 4 GiB), which is not read");
  }
  if (!HasMagic(header, 0, "RIFF") || !HasMagic(header, 8, "WAVE")) return kProbeNoMatch;
  if (!HasMagic(header, 12, "fmt ") || ReadLE32(header + 16) != 16 || ReadLE16(header + 20) != 1 ||
      !HasMagic(header, 36, "data")) {
    return ProbeRiffChunks(dec, streamSize, why);
  }
  SetFormat(dec, ReadLE32(header + 0x18), ReadLE16(header + 0x16), ReadLE16(header + 0x22),
            ReadLE16(header + 0x20), 44, ReadLE32(header + 0x28));
  UseCodec(dec, kRawPcmCodec);
  return kProbeAccept;
}

// KID WAF: Microsoft ADPCM with its coefficient pairs in the header.
//   0x00(4): "WAF" and a zero byte   0x06(2): channels   0x08(4): sample rate
//   0x10(2): block size in bytes     0x14(2): samples per block (per channel)
//   0x16(2): K, coefficient pairs, at most 256   0x18(4 K): the pairs
//   0x18 + 4 K (4): data size in bytes           0x1C + 4 K: data
ProbeResult ProbeWaf(Decoder* dec, const uint8_t* header, uint32_t, Refusal* why) {
  if (memcmp(header, "WAF\0", 4) != 0) return kProbeNoMatch;
  const uint32_t pairs = ReadLE16(header + 0x16);
  const uint32_t channels = ReadLE16(header + 0x06);
  const uint32_t blockBytes = ReadLE16(header + 0x10);
  const uint32_t samplesPerBlock = ReadLE16(header + 0x14);
  // Per-channel state and the header layout exist for one or two channels;
  // a zero block size or length would leave a division without a divisor.
  if (pairs > kMsMaxCoefPairs || channels == 0 || channels > 2 || blockBytes == 0 || samplesPerBlock == 0) {
    wsprintfA(why->text,
              "with %u coefficient pairs, %u channels, blocks of %u bytes and %u samples "
              "(at most 256; 1 or 2; not 0): not decoded",
              pairs, channels, blockBytes, samplesPerBlock);
    return kProbeReject;
  }
  // The coefficients and the data size after them; a data size cut off by
  // the end of the stream reads as 0, like the header buffer.
  uint8_t table[4 * kMsMaxCoefPairs + 4] = {};
  StreamSeek(dec, 0x18);
  if (StreamRead(dec, table, 4 * pairs + 4) < 4 * pairs) {
    return Refuse(why, "cut short inside its coefficient table: not decoded");
  }
  const uint32_t dataBytes = ReadLE32(table + 4 * pairs);
  SetFormat(dec, ReadLE32(header + 0x08), channels, 16, 2 * channels, 0x1C + 4 * pairs,
            MsFrames(dataBytes, blockBytes, samplesPerBlock, channels) * (2 * channels));
  MsSetUp(dec, table, pairs, blockBytes, samplesPerBlock, dataBytes);
  return kProbeAccept;
}

// VisualArts NWA: no magic, but a 44-byte header whose fields must agree.
//   0x00(2): channels, 1 or 2          0x02(2): bits, 8 or 16
//   0x04(4): sample rate, not 0        0x08(4): compression level 0..5, -1 stored
//   0x10(4): block count               0x14(4): decoded bytes, not 0
//   0x18(4): file size (compressed), 0 (stored)
//   0x1C(4): sample count, all channels   0x20(4): samples per block
//   0x24(4): samples in the last block    0x2C: block offsets, or the samples
// Fields that agree make the file plainly NWA: one at a level that is not
// decoded, or longer than its header says, is refused rather than left to
// the headerless fallback. One cut short plays the blocks it holds.
ProbeResult ProbeNwa(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  const uint32_t channels = ReadLE16(header + 0x00);
  const uint32_t bits = ReadLE16(header + 0x02);
  const uint32_t rate = ReadLE32(header + 0x04);
  const int32_t level = static_cast<int32_t>(ReadLE32(header + 0x08));
  const uint32_t blockCount = ReadLE32(header + 0x10);
  const uint32_t pcmBytes = ReadLE32(header + 0x14);
  const uint32_t fileSize = ReadLE32(header + 0x18);
  const uint32_t sampleCount = ReadLE32(header + 0x1C);
  const uint32_t samplesPerBlock = ReadLE32(header + 0x20);
  const uint32_t lastBlockSamples = ReadLE32(header + 0x24);
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 || pcmBytes == 0) {
    return kProbeNoMatch;
  }
  const uint32_t bytesPerSample = (bits + 7) >> 3;
  // The counts must agree without wrapping 32 bits: counts that agree only
  // modulo 2^32 describe no real file, and would let a header that claims a
  // few samples demand blocks of gigabytes.
  if (uint64_t{sampleCount} * bytesPerSample != pcmBytes) return kProbeNoMatch;

  if (level == -1) {
    if (fileSize != 0 || blockCount != 0 || samplesPerBlock != 0 || lastBlockSamples != 0) return kProbeNoMatch;
    const uint64_t expected = uint64_t{pcmBytes} + kNwaHeaderBytes;
    if (streamSize > expected) {
      wsprintfA(why->text, "of stored PCM with %u bytes more than its header gives: not decoded",
                static_cast<uint32_t>(streamSize - expected));
      return kProbeReject;
    }
    // Cut short, it plays the samples that are there.
    SetFormat(dec, rate, channels, bits, channels * bytesPerSample, kNwaHeaderBytes, pcmBytes);
    UseCodec(dec, kRawPcmCodec);
    return kProbeAccept;
  }
  const bool blocksAgree = blockCount != 0 && samplesPerBlock != 0 &&
                           sampleCount == uint64_t{lastBlockSamples} + uint64_t{blockCount - 1} * samplesPerBlock;
  if (!blocksAgree) return kProbeNoMatch;
  if (level < 0 || level > 5) {
    wsprintfA(why->text, "at compression level %d (0 to 5 decode): not decoded", level);
    return kProbeReject;
  }
  if (fileSize < streamSize) {
    wsprintfA(why->text, "with %u bytes more than its header gives: not decoded", streamSize - fileSize);
    return kProbeReject;
  }
  // Compressed NWA starts at its block offsets, not at a data offset.
  SetFormat(dec, rate, channels, bits, channels * bytesPerSample, 0, pcmBytes);
  return NwaSetUp(dec, header, streamSize, why);
}

// Konami Gungage XA: no magic; four plausible 16-byte frame headers at 0
// (flag 2, filter at most 4, shift at most 12). Stereo 16-bit at 44100 Hz,
// 56 output bytes for every 16 stream bytes.
ProbeResult ProbeXa(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why) {
  for (uint32_t frame = 0; frame < 64; frame += 16) {
    const uint8_t b0 = header[frame];
    if (header[frame + 1] != 2 || b0 >= 0x50 || (b0 & 0x0F) > 12) return kProbeNoMatch;
  }
  SetFormat(dec, 44100, 2, 16, 4, 0, (streamSize >> 4) * 56);
  UseCodec(dec, kXaAdpcmCodec);
  if (XaSetUp(dec, streamSize)) return kProbeAccept;
  return Refuse(why, "too long to count its samples in 32 bits: not decoded");
}

// IMA ADPCM with its step table in a 196-byte header. Only the rate and the
// channel word are examined; a stream shorter than the header reads its
// missing fields as 0 from the zero-filled header buffer.
//   0x00(4): sample rate, 44100 or 22050   0x04(2): channels, 1 or 2   0x06(2): 1
//   0x08(178): 89 u16 step-table entries   0xBC(4): frame count   0xC0(4): dataOffset
ProbeResult ProbeIma(Decoder* dec, const uint8_t* header, uint32_t, Refusal*) {
  const uint32_t rate = ReadLE32(header);
  const uint32_t layout = ReadLE32(header + 0x04);
  if ((rate != 44100 && rate != 22050) || (layout != 0x00010001 && layout != 0x00010002)) return kProbeNoMatch;
  const uint32_t channels = ReadLE16(header + 0x04);
  SetFormat(dec, rate, channels, 16, 2 * channels, ReadLE32(header + 0xC0), ReadLE32(header + 0xBC) * 2 * channels);
  ImaSetUp(dec, header + 0x08);
  return kProbeAccept;
}

// Headerless OKI ADPCM: whatever matched nothing else. Two samples per byte.
ProbeResult ProbeOki(Decoder* dec, const uint8_t*, uint32_t streamSize, Refusal* why) {
  // 4 bytes of sound for every byte: from 1 GiB on that count wraps 32 bits.
  if (streamSize > 0xFFFFFFFFu / 4) {
    wsprintfA(why->text, "of %u bytes, too long to count its samples in 32 bits: not decoded", streamSize);
    return kProbeReject;
  }
  SetFormat(dec, 15625, 1, 16, 2, 0, 4 * streamSize);
  UseCodec(dec, kOkiAdpcmCodec);
  return kProbeAccept;
}

// One row per container, in the order of the checks; the first check that
// matches decides. The order matters: magic-carrying containers first; the
// last four have no magic at all and look at bytes that any earlier
// container could also hold, weakest last, with OKI ADPCM taking everything
// that is left.
struct ProbeRow {
  ContainerInfo container;
  ProbeFn check;
};

constexpr ContainerInfo Row(const char* name, const char* family, const char* extension, ProbeConfidence confidence) {
  return {.name = name,
          .family = family,
          .extensions = {extension},
          .assumed = confidence == kConfidenceAssumed,
          .confidence = confidence};
}

constexpr ProbeRow kProbeTable[] = {
    {.container = Row("Circus XPCM", "xpcm", "pcm", kConfidenceCertain), .check = ProbeXpcm},
    {.container = Row("BasiL WPD", "wpd", "wpd", kConfidenceCertain), .check = ProbeWpd},
    {.container = Row("TamaSoft MPF", "mpf", "mpf", kConfidenceCertain), .check = ProbeMpf},
    {.container = Row("StudioMiris WDT", "wdt", "wdt", kConfidenceCertain), .check = ProbeWdt},
    {.container = Row("Hayashigumi KWF", "kwf", "kwf", kConfidenceCertain), .check = ProbeKwf},
    {.container = Row("jANIS PX", "px", "px", kConfidenceCertain), .check = ProbePx},
    {.container = Row("CLOVER BW", "bw", "bw", kConfidenceCertain), .check = ProbeBw},
    {.container = Row("DVI ADPCM", "dvi", nullptr, kConfidenceCertain), .check = ProbeDvi},
    {.container = Row("RIFF WAVE", "riff", "wav", kConfidenceCertain), .check = ProbeRiff},
    {.container = Row("KID WAF", "waf", "waf", kConfidenceCertain), .check = ProbeWaf},
    // No magic, but sizes that must agree with each other and the file.
    {.container = Row("VisualArts NWA", "nwa", "nwa", kConfidenceCertain), .check = ProbeNwa},
    {.container = Row("Konami Gungage XA", "xa", "8", kConfidencePossible), .check = ProbeXa},
    {.container = Row("IMA ADPCM with step table", "ima", nullptr, kConfidenceLikely), .check = ProbeIma},
    {.container = Row("headerless OKI ADPCM", "oki", "pcm", kConfidenceAssumed), .check = ProbeOki},
};
constexpr uint32_t kContainerCount = sizeof kProbeTable / sizeof kProbeTable[0];

// Every codec, for its name.
constexpr const CodecEntries* kCodecs[] = {
    &kRawPcmCodec, &kUlawPcmCodec,  &kOkiAdpcmCodec, &kVcXpcmCodec,  &kAdXpcmCodec,  &kBwAdpcmCodec,  &kPxAdpcmCodec,
    &kRlDpcmCodec, &kMsAdpcmCodec, &kDviAdpcmCodec, &kXaAdpcmCodec, &kImaAdpcmCodec, &kNwaDpcmCodec,
};
static_assert(sizeof kCodecs / sizeof kCodecs[0] == kCodecCount, "every CodecId has its record");

}  // namespace

ProbeResult Refuse(Refusal* why, const char* text) {
  lstrcpynA(why->text, text, sizeof why->text);
  return kProbeReject;
}

bool ProbeContainer(Decoder* dec, const uint8_t* header, uint32_t streamSize, OpenRefusal* refusal) {
  UseCodec(dec, kRawPcmCodec);  // until a check installs its own
  for (const ProbeRow& row : kProbeTable) {
    Refusal why = {};
    switch (row.check(dec, header, streamSize, &why)) {
      case kProbeAccept:
        dec->container = &row.container;
        return true;
      case kProbeReject:
        refusal->container = &row.container;
        wsprintfA(refusal->reason, "a %s %s", row.container.name, why.text);
        return false;
      case kProbeNoMatch:
        break;
    }
  }
  return false;
}

const ContainerInfo* GetContainerInfo(uint32_t index) {
  return index < kContainerCount ? &kProbeTable[index].container : nullptr;
}

const char* GetCodecName(CodecId id) {
  for (const CodecEntries* codec : kCodecs) {
    if (codec->id == id) return codec->name;
  }
  return nullptr;
}
