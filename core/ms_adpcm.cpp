#include "core/ms_adpcm.h"

#include <cstring>

#include "core/decoder.h"

// Recognised, not yet decoded.
ProbeResult ProbeWaf(Decoder*, const uint8_t* header, uint32_t) {
  return memcmp(header, "WAF\0", 4) == 0 ? kProbeReject : kProbeNoMatch;
}

void MsReadBlockHeader(Decoder*) {}

const CodecEntries kMsAdpcmCodec = {nullptr, nullptr};
