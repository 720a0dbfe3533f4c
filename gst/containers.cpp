/*
 * Ties a sound to a row of one constant table, by the codec its decoder reports, the signature at
 * the file's start, or the caps id. Lookups walk the table from the top and return a pointer to
 * the first row that fits, or null, so the row order is part of the logic. Callers get pointers
 * into static data and must not free them.
 */
#include "gst/containers.h"

#include <cstring>

#include "core/decoder.h"

namespace {

// The codec's value must stay below 32, the width of the mask.
constexpr uint32_t Bit(CodecId codec) { return 1u << codec; }

}  // namespace

const QvContainer kQvContainers[] = {
    {"xpcm", "Circus XPCM", "pcm,xpcm", 0, "XPCM", Bit(kCodecRawPcm) | Bit(kCodecVcXpcm) | Bit(kCodecAdXpcm), false},
    {"wpd", "BasiL WPD", "wpd", 0, " DPW", Bit(kCodecRlDpcm), false},
    {"mpf", "TamaSoft MPF", "mpf", 0, "MPF ", Bit(kCodecRawPcm) | Bit(kCodecUlawPcm), false},
    {"wdt", "StudioMiris WDT", "wdt", 0, "wdt0", Bit(kCodecRawPcm), false},
    {"wdt", "StudioMiris WDT", "wdt", 0, "wdt1", Bit(kCodecRawPcm), false},
    {"kwf", "Hayashigumi KWF", "kwf", 0, "KWF0", Bit(kCodecRawPcm), false},
    {"px", "jANIS PX", "px", 0, "fPX ", Bit(kCodecRawPcm) | Bit(kCodecPxAdpcm), false},
    {"bw", "CLOVER BW", "bw", 4, "bw  ", Bit(kCodecBwAdpcm), false},
    {"dvi", "DVI ADPCM", "adp,dvi", 0, "DVI.", Bit(kCodecDviAdpcm), false},
    {"riff", "RIFF WAVE", "wav", 0, "RIFF", Bit(kCodecRawPcm), false},
    {"waf", "KID WAF", "waf", 0, {'W', 'A', 'F', '\0'}, Bit(kCodecMsAdpcm), false},
    // Uncompressed NWA is the only stored PCM without a signature.
    {"nwa", "VisualArts NWA", "nwa", 0, "", Bit(kCodecNwaDpcm) | Bit(kCodecRawPcm), false},
    {"xa", "Konami Gungage XA", "8", 0, "", Bit(kCodecXaAdpcm), false},
    {"ima", "IMA ADPCM with step table", "adp,ima", 0, "", Bit(kCodecImaAdpcm), false},
    {"oki", "headerless OKI ADPCM", "pcm", 0, "", Bit(kCodecOkiAdpcm), true},
};
const uint32_t kQvContainerCount = sizeof kQvContainers / sizeof kQvContainers[0];

namespace {

bool HasMagic(const QvContainer& c) { return c.magic[0] != '\0' || c.magic[1] != '\0'; }

bool MagicMatches(const QvContainer& c, const uint8_t* head, uint32_t headBytes) {
  // memcmp, not a string compare, because the WAF signature holds a zero byte. The bw signature
  // starts at 4, so it needs 4 + 4 = 8 head bytes; with fewer the row fails instead of reading
  // past the head.
  return HasMagic(c) && c.magicOffset + 4 <= headBytes && memcmp(head + c.magicOffset, c.magic, 4) == 0;
}

}  // namespace

const QvContainer* IdentifyContainer(const Decoder* dec, const uint8_t* head, uint32_t headBytes) {
  const uint32_t codec = Bit(GetCodecId(dec));
  // A signature decides only together with a codec its family uses (a file
  // that fails its signature's check falls through to a later family); the
  // families without one come after every signature, as in the probe.
  for (const QvContainer& c : kQvContainers) {
    // Raw PCM that carries no listed signature fails the magic test of the earlier rows and lands
    // on nwa, which matches by codec alone.
    if ((c.codecs & codec) != 0 && (!HasMagic(c) || MagicMatches(c, head, headBytes))) return &c;
  }
  return nullptr;
}

const QvContainer* ContainerByMagic(const uint8_t* head, uint32_t headBytes) {
  for (const QvContainer& c : kQvContainers) {
    if (MagicMatches(c, head, headBytes)) return &c;
  }
  return nullptr;
}

const QvContainer* ContainerById(const char* id) {
  // The two wdt rows share an id, so "wdt" gives the wdt0 row.
  for (const QvContainer& c : kQvContainers) {
    if (strcmp(c.id, id) == 0) return &c;
  }
  return nullptr;
}
