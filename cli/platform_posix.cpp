// The command-line tool's system interface on Linux: POSIX calls, iconv.
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/platform.h"

void StartProgram(int*, char***) {
  // A reader that goes away shows as EPIPE on the write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
}

int FinishProgram(int status) { return status; }

namespace {

bool Facts(int result, const struct stat& info, FileFacts* facts) {
  if (result != 0) return false;
  facts->directory = S_ISDIR(info.st_mode);
  facts->regular = S_ISREG(info.st_mode);
  facts->size = static_cast<uint64_t>(info.st_size);
  facts->device = static_cast<uint64_t>(info.st_dev);
  facts->number = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace

bool StatPath(const std::string& path, FileFacts* facts) {
  struct stat info;
  return Facts(stat(path.c_str(), &info), info, facts);
}

bool StatLink(const std::string& path, FileFacts* facts) {
  struct stat info;
  return Facts(lstat(path.c_str(), &info), info, facts);
}

bool StatDescriptor(int fd, FileFacts* facts) {
  struct stat info;
  return Facts(fstat(fd, &info), info, facts);
}

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int OpenForWriting(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CLOEXEC); }
FILE* OpenFileForReading(const std::string& path) { return fopen(path.c_str(), "rb"); }
void CloseDescriptor(int fd) { close(fd); }

int64_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  return pread(fd, buffer, size, static_cast<off_t>(offset));
}

int64_t WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  return pwrite(fd, data, size, static_cast<off_t>(offset));
}

int64_t WriteDescriptor(int fd, const void* data, size_t size) { return write(fd, data, size); }
bool IsTerminal(int fd) { return isatty(fd) != 0; }
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
bool RemoveEmptyFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }
bool IsPathSeparator(char c) { return c == '/'; }
const char kPathSeparators[] = "/";

bool MatchesGlob(const std::string& pattern, const std::string& name, bool slashes) {
  return fnmatch(pattern.c_str(), name.c_str(), slashes ? FNM_PATHNAME : 0) == 0;
}

struct TextDecoder {
  iconv_t cd;
};

TextDecoder* OpenTextDecoder(const std::string& encoding) {
  const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : new TextDecoder{cd};
}

void CloseTextDecoder(TextDecoder* decoder) {
  if (decoder == nullptr) return;
  iconv_close(decoder->cd);
  delete decoder;
}

std::string DecodeText(TextDecoder* decoder, const std::string& bytes) {
  const iconv_t cd = decoder->cd;
  std::string out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[256];
  while (inLeft > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(cd, &in, &inLeft, &put, &room);
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // An invalid or cut sequence: show the byte and go on after it.
    char escape[4];
    snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*in));
    out += escape;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A stateful code page may still owe its return to the initial state.
  char* put = buffer;
  size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &put, &room);
  out.append(buffer, static_cast<size_t>(put - buffer));
  return out;
}

const char kEncodingHint[] = "iconv -l lists them";
