// The writing of `archive create`: the entries' data go to an unnamed spool
// file as they are packed, and the archive (index, then the spooled data) is
// written under a temporary name, read back through the format's reader and
// only then renamed into place.
#pragma once

#include <string>

#include "cli/create_names.h"

enum class Compress { kNone, kLzss, kNbz, kDeflate, kAuto };

// Says that the archive was not written; the exit status of a failure.
int NotWritten(const std::string& output);

// Writes the archive of a plan whose names and limits were checked; the exit
// status: 0, or 1 when the archive was not written.
int WriteArchive(const CreatePlan& plan, Compress compress, bool force, bool quiet);
