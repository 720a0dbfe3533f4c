// Recognising files that are not sounds: archives, which the archive
// commands read. What a sound container refuses the decoder explains itself.
#include "cli/file_kinds.h"

#include "spi/archive_formats.h"
#include "spi/common/archive_frame.h"

namespace {

// The name of the first archive format that lists the file, or null.
const char* ArchiveFormatOf(const std::string& path) {
  for (const KnownArchiveFormat& known : kArchiveFormats) {
    HLOCAL table = nullptr;
    if (FrameGetArchiveInfo(known.format, path.c_str(), 0, 0, &table) == kSpiOk) {
      LocalFree(table);
      return known.name;
    }
  }
  return nullptr;
}

}  // namespace

std::string RecogniseNonSound(const std::string& path) {
  if (const char* archive = ArchiveFormatOf(path)) {
    return std::string("an archive (") + archive + "), not a sound: quorvane archive list or extract reads it";
  }
  return "";
}
