// Calls made with the stack pointer off the 16-byte alignment that GCC's
// 32-bit code assumes: a Windows host guarantees only 4 bytes, so a plug-in
// whose vector code spills to the stack must realign it itself. Elsewhere
// (64-bit code, native builds) the call is made as it is.
#pragma once

#include <cstdint>

// Runs call(context) with the stack lowered by `offset` bytes (a multiple of
// 4, below 16) on 32-bit x86 Windows builds.
void CallWithStackOffset(uint32_t offset, void (*call)(void* context), void* context);
