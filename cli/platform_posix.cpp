// The command-line tool's system interface on Linux: POSIX calls, iconv.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/platform.h"

// Maps the tool's requests about files, folders and text onto POSIX calls, and a failing call's
// errno is left for the caller to report. The stat variants fill one FileFacts through a shared
// helper; the spool file is tried first as an unnamed file, then as a named one unlinked at once.
// Text goes through iconv descriptors held in a decoder or encoder object, which the caller opens,
// can use for many strings, since each conversion first resets the descriptor, and then closes.
// StartProgram has to run before output is written, or a reader that goes away ends the process.
void StartProgram(int*, char***) {
  // A reader that goes away shows as EPIPE on the write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
}

int FinishProgram(int status) { return status; }

namespace {

// `info` comes by reference, so it holds what the stat call in the same argument list wrote. It is
// read only when `result` is 0, because a failed call leaves it unset; `facts` then stays
// untouched.
bool Facts(int result, const struct stat& info, FileFacts* facts) {
  if (result != 0) return false;
  facts->directory = S_ISDIR(info.st_mode);
  facts->regular = S_ISREG(info.st_mode);
  facts->link = S_ISLNK(info.st_mode);
  facts->size = static_cast<uint64_t>(info.st_size);
  facts->device = static_cast<uint64_t>(info.st_dev);
  facts->number = static_cast<uint64_t>(info.st_ino);
  facts->modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  facts->modifiedNanoseconds = static_cast<uint32_t>(info.st_mtim.tv_nsec);
  return true;
}

}  // namespace

bool StatPath(const std::string& path, FileFacts* facts) {
  struct stat info;
  return Facts(stat(path.c_str(), &info), info, facts);
}

intptr_t SystemHandleOf(int fd) { return fd; }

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

// A count below `size` is no error, 0 is the end of the file and -1 a failure, so a caller that
// needs every byte has to loop.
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
bool SyncDescriptor(int fd) { return fsync(fd) == 0; }

int OpenSpoolBeside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".", since an empty folder name
  // would not open.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors can mean that the kernel or the file system makes no unnamed files. Others,
  // such as a missing folder, would stop a named file as well and go straight back.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/.quorvane-spool-XXXXXX";
  // mkostemp writes the chosen characters over the X's in `name` itself, so the unlink below names
  // the real file. The open descriptor keeps the file alive without its name.
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

bool RealPath(const std::string& path, std::string* real) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  free(resolved);
  return true;
}

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }
bool IsPathSeparator(char c) { return c == '/'; }
const char kPathSeparators[] = "/";

// Without `slashes`, "*.wav" matches "a/b.wav"; with it, only a name such as "b.wav". A leading
// dot needs no dot in the pattern.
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
  // Puts the descriptor back in its initial state, as an earlier string may have left it in the
  // middle of a shift sequence.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[256];
  while (inLeft > 0) {
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(cd, &in, &inLeft, &put, &room);
    // Whatever was converted before an error or a full buffer is already in `buffer`, so it is
    // kept before `result` is looked at.
    out.append(buffer, static_cast<size_t>(put - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // An invalid or cut sequence: show the byte and go on after it.
    char escape[4];
    // A byte 0x81 that does not convert becomes "%81": three characters and the terminator fill
    // `escape` exactly.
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

struct TextEncoder {
  iconv_t cd;
};

TextEncoder* OpenTextEncoder(const std::string& encoding) {
  const iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : new TextEncoder{cd};
}

void CloseTextEncoder(TextEncoder* encoder) {
  if (encoder == nullptr) return;
  iconv_close(encoder->cd);
  delete encoder;
}

bool EncodeText(TextEncoder* encoder, const std::string& utf8, std::string* out) {
  const iconv_t cd = encoder->cd;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string input = utf8;
  char* in = input.data();
  size_t inLeft = input.size();
  // Four bytes of room for each byte of input, and 16 more for shift sequences: "ab" gets 24. The
  // buffer is not grown, so running out of room is a failure like the others.
  std::string buffer(input.size() * 4 + 16, '\0');
  char* o = buffer.data();
  size_t outLeft = buffer.size();
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return false;
  // Adds the bytes that return a stateful encoding to its initial state; they count towards the
  // result, so this comes before the resize.
  if (iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) return false;
  // What is left over is cut off: with 24 bytes of room and 22 unused, 2 remain. `out` is set only
  // here, so a failure leaves it as it was.
  buffer.resize(buffer.size() - outLeft);
  *out = buffer;
  return true;
}

const char kEncodingHint[] = "iconv -l lists them";
