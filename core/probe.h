// The container probe: recognises a sound container by its content alone.
#pragma once

#include <cstdint>

#include "core/codec.h"

constexpr uint32_t kHeaderSize = 256;
constexpr uint32_t kMinHeaderBytes = 64;

// One check of the probe chain. `header` holds kHeaderSize bytes, zero beyond
// the end of a shorter stream; `streamSize` is the stream's GetSize. A check
// that returns kProbeReject writes its reason to `why`.
typedef ProbeResult (*ProbeFn)(Decoder* dec, const uint8_t* header, uint32_t streamSize, Refusal* why);

// Runs the checks in order and sets the decoder's container and codec. False
// when a container refuses the file: `refusal` then names it and says why.
bool ProbeContainer(Decoder* dec, const uint8_t* header, uint32_t streamSize, OpenRefusal* refusal);
