/* A Linux host written in plain C, as one would write it against the
 * exports alone: it dlopens an archive plug-in, lists each archive and
 * extracts every entry to memory, and releases the entry table and every
 * block with free(). Under AddressSanitizer a block that free() cannot take,
 * or a read of an entry's bytes past its block, stops the run.
 *
 *   free_host <plug-in .so> <archive>...
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*GetArchiveInfoFn)(const char* source, intptr_t length, unsigned flags, void** table);
typedef int (*GetFileFn)(const char* source, intptr_t position, char* destination, unsigned flags, void* callback,
                         intptr_t user);

enum { kRecordSize = 428, kPositionAt = 8, kFileSizeAt = 16, kMemoryOutput = 0x100 };

static uint32_t ReadLE32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: free_host <plug-in> <archive>...\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  GetArchiveInfoFn getArchiveInfo = (GetArchiveInfoFn)dlsym(library, "GetArchiveInfo");
  GetFileFn getFile = (GetFileFn)dlsym(library, "GetFile");
  if (getArchiveInfo == NULL || getFile == NULL) {
    fprintf(stderr, "%s lacks GetArchiveInfo or GetFile\n", argv[1]);
    return 1;
  }
  int failed = 0;
  for (int a = 2; a < argc; ++a) {
    void* table = NULL;
    const int listed = getArchiveInfo(argv[a], 0, 0, &table);
    if (listed != 0 || table == NULL) {
      printf("%s: list %d\n", argv[a], listed);
      continue;
    }
    unsigned entries = 0, extracted = 0;
    unsigned long long bytes = 0;
    for (const unsigned char* record = table; record[0] != '\0'; record += kRecordSize) {
      ++entries;
      void* block = NULL;
      const uint32_t size = ReadLE32(record + kFileSizeAt);
      const int result = getFile(argv[a], (intptr_t)ReadLE32(record + kPositionAt), (char*)&block, kMemoryOutput,
                                 NULL, 0);
      if (result != 0) {
        if (block != NULL) {
          printf("%s: entry %u failed with %d but handed a block\n", argv[a], entries, result);
          failed = 1;
        }
        continue;
      }
      if (block == NULL) {
        printf("%s: entry %u extracted without a block\n", argv[a], entries);
        failed = 1;
        continue;
      }
      /* Every byte of the entry is read, as a host writes it out. */
      unsigned sum = 0;
      for (uint32_t i = 0; i < size; ++i) sum += ((const unsigned char*)block)[i];
      (void)sum;
      bytes += size;
      ++extracted;
      free(block);
    }
    free(table);
    printf("%s: %u entries, %u extracted to memory (%llu bytes), every block released with free()\n", argv[a], entries,
           extracted, bytes);
  }
  return failed;
}
