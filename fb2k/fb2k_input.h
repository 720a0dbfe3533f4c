// The input service: one object per use of a track, created by the host
// through the input factory.
#pragma once

#include "fb2k/sdk/fb2k_abi.h"

// A new input object holding the caller's one reference, or null when memory is short.
fb2k::service_base* CreateInput();
