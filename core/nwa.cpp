#include "core/nwa.h"

#include "core/decoder.h"

// Not yet recognised.
ProbeResult ProbeNwa(Decoder*, const uint8_t*, uint32_t) { return kProbeNoMatch; }

void NwaReset(Decoder*) {}

void NwaFreeTables(Decoder*) {}

const CodecEntries kNwaCodec = {nullptr, nullptr};
