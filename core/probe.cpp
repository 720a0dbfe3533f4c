// The container probe: one ordered table of checks, strongest signature first.
// Every branch that accepts sets every field it reports, so a check that does
// not match leaves nothing behind for a later one.
#include "core/probe.h"

#include <cstring>

#include "core/ad_xpcm.h"
#include "core/decoder.h"
#include "core/ima_adpcm.h"
#include "core/ms_adpcm.h"
#include "core/nwa.h"
#include "core/oki_adpcm.h"
#include "core/pcm.h"

namespace {

bool HasMagic(const uint8_t* header, uint32_t offset, const char* magic) {
  return memcmp(header + offset, magic, 4) == 0;
}

void SetFormat(Decoder* dec, uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample, uint32_t blockAlign,
               uint32_t dataOffset, uint32_t pcmBytes) {
  dec->sampleRate = sampleRate;
  dec->channels = channels;
  dec->bitsPerSample = bitsPerSample;
  dec->blockAlign = blockAlign;
  dec->dataOffset = dataOffset;
  dec->pcmBytes = pcmBytes;
  dec->loopFrames = 0;
}

void UseCodec(Decoder* dec, CodecId id, const CodecEntries& codec) {
  dec->codecId = id;
  dec->decode = codec.decode;
  dec->seek = codec.seek;
}

// Circus XPCM.
//   0x00(4): "XPCM"            0x04(4): pcmBytes
//   0x08(1): coding type       0x09(1): VC-XPCM table selector
//   0x0C(2): format tag, 1     0x0E(2): channels
//   0x10(4): sample rate       0x18(2): blockAlign
//   0x1A(2): bitsPerSample     0x1C:    data (type 1: 4 more header bytes)
ProbeResult ProbeXpcm(Decoder* dec, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 0, "XPCM")) return kProbeNoMatch;
  if (ReadLE16(header + 0x0C) != 1) return kProbeReject;
  SetFormat(dec, ReadLE32(header + 0x10), ReadLE16(header + 0x0E), ReadLE16(header + 0x1A),
            ReadLE16(header + 0x18), 28, ReadLE32(header + 0x04));
  switch (header[0x08]) {
    case 0:
      UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
      return kProbeAccept;
    case 1:
      // The low-pass keeps one value per channel, for at most six.
      if (dec->bitsPerSample != 16 || dec->channels == 0 || dec->channels > kVcFilterChannels) return kProbeReject;
      dec->dataOffset = 32;
      VcBuildTables(&dec->work.vcXpcm, header[0x09]);
      UseCodec(dec, kCodecVcXpcm, kVcXpcmCodec);
      return kProbeAccept;
    case 2:
      if (dec->bitsPerSample != 16 || dec->channels == 0 || dec->channels > 2) return kProbeReject;
      UseCodec(dec, kCodecAdXpcm, kAdXpcmCodec);
      return kProbeAccept;
    default:
      return kProbeReject;
  }
}

// BasiL WPD (RL-DPCM, decoded whole at open).
//   0x00(4): " DPW"   0x04(4): 1   0x08(4): 2   0x0C(4): channels
//   0x10(4): bits     0x14(4): sample rate      0x18(4): pcmBytes
//   0x2C(2): blockAlign                         0x44:    data to the end
ProbeResult ProbeWpd(Decoder*, const uint8_t* header, uint32_t streamSize) {
  if (streamSize <= 68 || !HasMagic(header, 0, " DPW")) return kProbeNoMatch;
  // Recognised; the RL-DPCM codec is not part of this build yet.
  return kProbeReject;
}

// TamaSoft MPF.
//   0x00(4): "MPF "   0x04(2): version, 0-1 linear PCM, 2+ mu-law
//   0x06(2): channels 0x08(4): sample rate
//   0x10(2): blockAlign (PCM)   0x12(2): bits (PCM)
//   0x14(4): N, pcmBytes = 2 x N   0x18: data
ProbeResult ProbeMpf(Decoder* dec, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 0, "MPF ")) return kProbeNoMatch;
  const uint32_t channels = ReadLE16(header + 0x06);
  const uint32_t pcmBytes = 2 * ReadLE32(header + 0x14);
  if (ReadLE16(header + 0x04) <= 1) {
    SetFormat(dec, ReadLE32(header + 0x08), channels, ReadLE16(header + 0x12), ReadLE16(header + 0x10), 24,
              pcmBytes);
    UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
  } else {
    SetFormat(dec, ReadLE32(header + 0x08), channels, 16, 2 * channels, 24, pcmBytes);
    BuildUlawTable(&dec->work.ulaw);
    UseCodec(dec, kCodecUlawPcm, kUlawPcmCodec);
  }
  return kProbeAccept;
}

// StudioMiris WDT; "wdt1" is an intro followed by the part that repeats.
//   wdt0: 0x04(4) pcmBytes, fields from 0x0A, data at 0x18
//   wdt1: 0x04(4) intro bytes, 0x08(4) loop bytes, fields from 0x0E, data at 0x1C
//   fields: +0(2) channels, +2(4) sample rate, +10(2) blockAlign, +12(2) bits
ProbeResult ProbeWdt(Decoder* dec, const uint8_t* header, uint32_t) {
  const bool looped = HasMagic(header, 0, "wdt1");
  if (!looped && !HasMagic(header, 0, "wdt0")) return kProbeNoMatch;
  const uint32_t fields = looped ? 0x0E : 0x0A;
  const uint32_t blockAlign = ReadLE16(header + fields + 10);
  const uint32_t pcmBytes = looped ? ReadLE32(header + 0x04) + ReadLE32(header + 0x08) : ReadLE32(header + 0x04);
  SetFormat(dec, ReadLE32(header + fields + 2), ReadLE16(header + fields), ReadLE16(header + fields + 12),
            blockAlign, looped ? 28 : 24, pcmBytes);
  if (looped && blockAlign != 0) dec->loopFrames = ReadLE32(header + 0x08) / blockAlign;
  UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
  return kProbeAccept;
}

// Hayashigumi KWF.
//   0x00(4): "KWF0"   0x0C(4): pcmBytes   0x2A(2): channels   0x2C(4): sample rate
//   0x34(2): blockAlign   0x36(2): bits   0x40: data
ProbeResult ProbeKwf(Decoder* dec, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 0, "KWF0")) return kProbeNoMatch;
  SetFormat(dec, ReadLE32(header + 0x2C), ReadLE16(header + 0x2A), ReadLE16(header + 0x36),
            ReadLE16(header + 0x34), 64, ReadLE32(header + 0x0C));
  UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
  return kProbeAccept;
}

// jANIS PX.
//   0x00(4): "fPX "   0x08(4): "cTRK"   0x0C(4): track size S
//   0x14(4): H, data at H + 8          0x1C(4): sample rate, 0 = 44100
//   0x22(2): channels, 0 rejected      0x24(2): bits
//   0x26(1): track type, 0 PCM, 2 PX ADPCM   0x27(1): 0 for type 2
// A type-0 track may be followed by a 24-byte "cSLP" chunk, loop start frame at +0x0C.
ProbeResult ProbePx(Decoder* dec, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 0, "fPX ") || !HasMagic(header, 8, "cTRK")) return kProbeNoMatch;
  const uint32_t dataOffset = ReadLE32(header + 0x14) + 8;
  const uint32_t storedBytes = ReadLE32(header + 0x0C) + 8 - dataOffset;
  uint32_t sampleRate = ReadLE32(header + 0x1C);
  if (sampleRate == 0) sampleRate = 44100;
  const uint32_t channels = ReadLE16(header + 0x22);
  const uint32_t bits = ReadLE16(header + 0x24);
  if (channels == 0) return kProbeReject;
  switch (header[0x26]) {
    case 0: {
      if (bits != 16) return kProbeReject;
      SetFormat(dec, sampleRate, channels, 16, 2 * channels, dataOffset, storedBytes);
      UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
      uint8_t chunk[24];
      StreamSeek(dec, dataOffset + storedBytes);
      if (StreamRead(dec, chunk, sizeof chunk) == sizeof chunk && HasMagic(chunk, 0, "cSLP")) {
        dec->loopFrames = dec->pcmBytes / dec->blockAlign - ReadLE32(chunk + 0x0C);
      }
      return kProbeAccept;
    }
    case 2:
      // Recognised (the byte at 0x27 must be 0); the PX-ADPCM codec is not part of this build yet.
      return kProbeReject;
    default:
      return kProbeReject;
  }
}

// CLOVER BW: magic at 4.
//   0x00(4): dataOffset   0x04(4): "bw  "   0x08(4): N, pcmBytes = 4 x N
//   0x10(4): sample rate  0x14(4): channels 0x24(4), 0x2C(4): start values
ProbeResult ProbeBw(Decoder*, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 4, "bw  ")) return kProbeNoMatch;
  return kProbeReject;  // recognised; the BW-ADPCM codec is not part of this build yet
}

// "DVI.", big-endian, only in streams of at least 2048 bytes.
ProbeResult ProbeDvi(Decoder*, const uint8_t* header, uint32_t streamSize) {
  if (streamSize < 2048 || !HasMagic(header, 0, "DVI.")) return kProbeNoMatch;
  return kProbeReject;  // recognised; the DVI-ADPCM codec is not part of this build yet
}

// RIFF WAVE, only the canonical 44-byte layout: a 16-byte PCM "fmt " chunk
// directly followed by "data".
//   0x16(2): channels   0x18(4): sample rate   0x20(2): blockAlign
//   0x22(2): bits       0x28(4): pcmBytes      0x2C: data
ProbeResult ProbeRiff(Decoder* dec, const uint8_t* header, uint32_t) {
  if (!HasMagic(header, 0, "RIFF") || !HasMagic(header, 8, "WAVE") || !HasMagic(header, 12, "fmt ") ||
      ReadLE32(header + 16) != 16 || ReadLE16(header + 20) != 1 || !HasMagic(header, 36, "data")) {
    return kProbeNoMatch;
  }
  SetFormat(dec, ReadLE32(header + 0x18), ReadLE16(header + 0x16), ReadLE16(header + 0x22),
            ReadLE16(header + 0x20), 44, ReadLE32(header + 0x28));
  UseCodec(dec, kCodecRawPcm, kRawPcmCodec);
  return kProbeAccept;
}

// Konami Gungage XA: no magic; four plausible 16-byte frame headers at 0.
ProbeResult ProbeXa(Decoder*, const uint8_t* header, uint32_t) {
  for (uint32_t frame = 0; frame < 64; frame += 16) {
    const uint8_t b0 = header[frame];
    if (header[frame + 1] != 2 || b0 >= 0x50 || (b0 & 0x0F) > 12) return kProbeNoMatch;
  }
  return kProbeReject;  // recognised; the XA-ADPCM codec is not part of this build yet
}

// Headerless OKI ADPCM: whatever matched nothing else. Two samples per byte.
ProbeResult ProbeOki(Decoder* dec, const uint8_t*, uint32_t streamSize) {
  SetFormat(dec, 15625, 1, 16, 2, 0, 4 * streamSize);
  UseCodec(dec, kCodecOkiAdpcm, kOkiAdpcmCodec);
  return kProbeAccept;
}

// The order matters: magic-carrying containers first; the last four have no
// magic at all and look at bytes that any earlier container could also hold,
// weakest last, with OKI ADPCM taking everything that is left.
constexpr ProbeFn kProbeChecks[] = {
    ProbeXpcm, ProbeWpd,  ProbeMpf, ProbeWdt, ProbeKwf, ProbePx,  ProbeBw,
    ProbeDvi,  ProbeRiff, ProbeWaf, ProbeNwa, ProbeXa,  ProbeIma, ProbeOki,
};

}  // namespace

bool ProbeContainer(Decoder* dec, const uint8_t* header, uint32_t streamSize) {
  for (ProbeFn check : kProbeChecks) {
    switch (check(dec, header, streamSize)) {
      case kProbeAccept: return true;
      case kProbeReject: return false;
      case kProbeNoMatch: break;
    }
  }
  return false;
}
