// What `archive create` packs: the files below the folders given and the
// files given, found by a walk that follows symbolic links only inside the
// folder given, and the entries of the --from archive, kept as they are stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/archive_writer.h"
#include "cli/platform.h"

// A file to pack.
struct Input {
  std::string path;      // as opened
  std::string relative;  // UTF-8, '/' between folders: its name in the archive before conversion
  FileFacts info;
  std::string name;  // in the archive's code page, '\' between folders
};

// An entry of the --from archive, kept as it is stored.
struct Kept {
  std::string name;
  uint32_t method;
  uint32_t storedSize;
  uint32_t unpackedSize;
  uint32_t dataOffset;
};

// Collects the files below the given folders and the files given, refusing
// what cannot be packed. Every problem is reported; false if there was any.
bool CollectInputs(const std::vector<std::string>& given, std::vector<Input>* inputs);

// The entries of the --from archive with their stored bytes' places.
bool ReadKept(const std::string& path, std::vector<Kept>* kept, PackFormat* format);
