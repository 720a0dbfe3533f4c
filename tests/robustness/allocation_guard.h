// The platform layer's allocation guard for the robustness tests: any single
// request over 256 MiB fails, and the largest request is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/test_hooks.h"

constexpr size_t kGuardBytes = size_t{256} << 20;
// More than any fixed working area (the Decoder, a sink and its buffers, the
// 3.6 MB of a bzip2 decompressor), far less than what a lying header asks for.
constexpr size_t kModestBytes = size_t{16} << 20;

class GuardedAllocations : public testing::Test {
 protected:
  void SetUp() override { Arm(); }
  void TearDown() override { qv_test::ResetHooks(); }
  static void Arm() {
    qv_test::ResetHooks();
    qv_test::SetAllocationLimit(kGuardBytes);
  }
};
