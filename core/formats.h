// What the core recognises and decodes: the codecs, the containers the probe
// tries in order and how sure each recognition is, why an open was refused,
// and the file types the players register. The lookups are defined beside
// the probe's table (core/probe.cpp).
#pragma once

#include <cstdint>

enum CodecId : uint8_t {
  kCodecRawPcm = 0,
  kCodecUlawPcm = 1,
  kCodecOkiAdpcm = 2,
  kCodecVcXpcm = 3,
  kCodecAdXpcm = 4,
  kCodecBwAdpcm = 5,
  kCodecPxAdpcm = 6,
  kCodecRlDpcm = 7,
  kCodecMsAdpcm = 8,
  kCodecDviAdpcm = 9,
  kCodecXaAdpcm = 10,
  kCodecImaAdpcm = 11,
  kCodecNwaDpcm = 12,
};

constexpr int kCodecCount = 13;

// How sure a recognition is, surest first.
enum ProbeConfidence : uint8_t {
  kConfidenceCertain,   // a signature, or header fields that must agree with each other and the file
  kConfidenceLikely,    // a fixed pattern of a few bytes (IMA's rate and channel words)
  kConfidencePossible,  // bytes that other data could hold too (XA's frame headers)
  kConfidenceAssumed,   // nothing vouches for it: what matched no other container
};

// One sound container the probe recognises by content.
constexpr uint32_t kMaxContainerExtensions = 3;
struct ContainerInfo {
  const char* name;    // display name: "KID WAF", "VisualArts NWA", "headerless OKI ADPCM"
  const char* family;  // short lower-case identifier: "waf", "nwa", "oki"
  // The file-name extensions such files go by, lower case without the dot;
  // null after the last. Only a hint for hosts: the probe never reads names.
  const char* extensions[kMaxContainerExtensions + 1];
  // Taken only because no other container matched (headerless OKI ADPCM):
  // no signature vouches for the file, so any bytes at all open this way.
  bool assumed;
  ProbeConfidence confidence;
};

// Why an open failed: the container that recognised the file and refused
// it, and the reason in words ("a VisualArts NWA at compression level 7: not
// decoded"); no container when none recognised it.
constexpr uint32_t kRefusalSize = 160;
struct OpenRefusal {
  const ContainerInfo* container;
  char reason[kRefusalSize + 64];  // "a " and the container's name, then the check's reason
};

// The containers in the order the probe tries them; null past the last.
const ContainerInfo* GetContainerInfo(uint32_t index);

// The file types the player front ends register with their hosts, in the
// order they offer them: "*." and the extension, and what a host shows.
struct SoundFileType {
  const char* pattern;      // "*.pcm"; the extension is pattern + 2
  const char* description;  // "OKI-ADPCM/Circus-XPCM Files"
};

inline constexpr SoundFileType kSoundFileTypes[] = {
    {"*.pcm", "OKI-ADPCM/Circus-XPCM Files"}, {"*.8", "Konami-Gungage-XA Files"},
    {"*.waf", "KID-WAF Files"},               {"*.wpd", "BasiL-WPD Files"},
    {"*.mpf", "TamaSoft-MPF Files"},          {"*.wdt", "StudioMiris-WDT Files"},
    {"*.kwf", "Hayashigumi-KWF Files"},       {"*.nwa", "VisualArts-NWA Files"},
    {"*.px", "jANIS-PX Files"},               {"*.bw", "CLOVER-BW Files"},
    {"*.adp", "AbogadoPowers-ADP Files"},
};
inline constexpr uint32_t kSoundFileTypeCount = sizeof kSoundFileTypes / sizeof kSoundFileTypes[0];

// The display name of a codec, or null for a number that names none.
const char* GetCodecName(CodecId id);
