// What G.711 mu-law keeps in the Decoder while it plays.
#pragma once

#include <cstdint>

struct UlawState {
  int32_t table[256];  // computed at open by BuildUlawTable
};
