// The container probe: recognises a sound container by its content alone.
#pragma once

#include <cstdint>

struct Decoder;

enum ProbeResult {
  kProbeNoMatch,  // not this container; the next check runs
  kProbeAccept,   // this container; every reported field is set
  kProbeReject,   // this container, but unusable: the open fails
};

constexpr uint32_t kHeaderSize = 256;
constexpr uint32_t kMinHeaderBytes = 64;

// One check of the probe chain. `header` holds kHeaderSize bytes, zero beyond
// the end of a shorter stream; `streamSize` is the stream's GetSize.
typedef ProbeResult (*ProbeFn)(Decoder* dec, const uint8_t* header, uint32_t streamSize);

// Runs the checks in order and sets the decoder's container and codec; false
// when the container is rejected.
bool ProbeContainer(Decoder* dec, const uint8_t* header, uint32_t streamSize);
