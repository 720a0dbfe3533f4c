// The output sink's folder rule, shared with the extraction driver.
#pragma once

#include "spi/common/archive_frame.h"

// A folder destination: an existing folder, or a name that ends with a separator.
bool NamesFolder(const char* destination);
