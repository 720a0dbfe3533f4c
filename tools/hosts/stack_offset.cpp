// Built with a 4-byte stack boundary on 32-bit x86 (see CMakeLists.txt), so
// that the compiler neither realigns this frame nor rounds the block below
// to 16 bytes: the call sees the stack as a Windows host may leave it.
#include "tools/hosts/stack_offset.h"

#include <malloc.h>

void CallWithStackOffset(uint32_t offset, void (*call)(void* context), void* context) {
#if defined(_WIN32) && defined(__i386__)
  if (offset != 0) {
    volatile uint8_t* pad = static_cast<volatile uint8_t*>(__builtin_alloca(offset));
    pad[0] = 0;
  }
#else
  (void)offset;
#endif
  call(context);
}
