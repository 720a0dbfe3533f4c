// Recognising files that are not sounds: archives, which the archive
// commands read. What a sound container refuses the decoder explains itself.
#include "cli/file_kinds.h"

#include "cli/archive.h"

std::string RecogniseNonSound(const std::string& path) {
  if (const char* archive = ArchiveFormatOf(path)) {
    return std::string("an archive (") + archive + "), not a sound: quorvane archive list or extract reads it";
  }
  return "";
}
