// Compiled only: the decoder core's headers and the archive frame's header
// meet in one translation unit, as in a program that plays sounds and
// unpacks archives, with one set of byte-order helpers between them.
#include "core/codec.h"
#include "core/decoder.h"
#include "spi/common/archive_frame.h"
