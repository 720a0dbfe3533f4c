#include "core/ima_adpcm.h"

#include "core/decoder.h"

// Recognised, not yet decoded.
ProbeResult ProbeIma(Decoder*, const uint8_t* header, uint32_t) {
  const uint32_t rate = ReadLE32(header);
  const uint32_t layout = ReadLE32(header + 4);
  if ((rate == 44100 || rate == 22050) && (layout == 0x00010001 || layout == 0x00010002)) return kProbeReject;
  return kProbeNoMatch;
}

const CodecEntries kImaAdpcmCodec = {nullptr, nullptr};
