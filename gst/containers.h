// The sound containers by family, as the GStreamer plug-in names them: the
// short id of its caps, a display name, the usual extensions, and how to tell
// which family an opened file belongs to.
#pragma once

#include <cstdint>

struct Decoder;

struct QvContainer {
  const char* id;          // the caps' container field, lower case
  const char* name;        // shown to users, as the container-format tag
  const char* extensions;  // comma-separated, without dots
  uint32_t magicOffset;
  char magic[5];     // "" for a family known by its codec alone
  uint32_t codecs;   // one bit per CodecId the probe may choose for this family
  bool headerless;   // headerless OKI: whatever no other family claims
};

// Bytes of the file's start that IdentifyContainer needs.
constexpr uint32_t kContainerHeadBytes = 8;

// Every family, in the order the probe tries them.
extern const QvContainer kQvContainers[];
extern const uint32_t kQvContainerCount;

// The family of an opened sound; `head` holds the file's first `headBytes` bytes.
const QvContainer* IdentifyContainer(const Decoder* dec, const uint8_t* head, uint32_t headBytes);
// The family whose signature the bytes carry, or null; for naming a file the decoder refused.
const QvContainer* ContainerByMagic(const uint8_t* head, uint32_t headBytes);
// The family with this caps id, or null.
const QvContainer* ContainerById(const char* id);
