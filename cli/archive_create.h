// `archive create`: packs folders and files into an NSA, SAR or PAK archive,
// or repacks an existing one with some entries replaced or added (--from).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

struct CreateOptions {
  std::string format;               // -f: nsa, sar or pak; empty: by the output's extension or --from
  std::string encoding = "CP932";   // code page of the names in the archive
  std::string compress = "auto";    // none, lzss, nbz, deflate or auto
  bool force = false;               // replace an existing output (never an input)
  std::string from;                 // the archive whose other entries are kept as they are stored
  std::string output;               // -o
  std::vector<std::string> inputs;  // folders (their contents) and files
  bool quiet = false;
};

// Adds `create` to the archive command.
CLI::App* AddCreateCommand(CLI::App* archive, CreateOptions* options);
// The exit status: 0, 1 when the archive was not written, 2 for bad usage.
int CreateArchive(const CreateOptions& options);
