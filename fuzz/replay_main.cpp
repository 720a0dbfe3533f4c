// Feeds files to a fuzz target's entry function, for the ordinary test suite:
// each argument is a file or a directory of files (not recursive). A failing
// input crashes, or trips a sanitizer, just as it did under the fuzzer; one
// that asks for a single block over 256 MiB, or takes over 25 s, fails too
// (the fuzzer's out-of-memory and timeout findings).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/test_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kMaxRequest = size_t{256} << 20;
constexpr auto kMaxTime = std::chrono::seconds(25);

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  std::fclose(file);
  return true;
}

void Collect(const std::string& path, std::vector<std::string>* files) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name[0] == '.') continue;
    const std::string full = path + "/" + name;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) found.push_back(full);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
  std::vector<uint8_t> bytes;
  for (const std::string& path : files) {
    if (!ReadWhole(path, &bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", path.c_str());
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> input(bytes);
    qv_test::ResetHooks();
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    if (qv_test::LargestRequest() > kMaxRequest) {
      std::fprintf(stderr, "%s: an allocation of %zu bytes\n", path.c_str(), qv_test::LargestRequest());
      return 1;
    }
    if (std::chrono::steady_clock::now() - start > kMaxTime) {
      std::fprintf(stderr, "%s: took longer than the fuzzer's timeout\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
