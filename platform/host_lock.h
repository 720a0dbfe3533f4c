// A lock for the objects that a host may call from several threads at once
// (a component's registration objects, one input's decoder): a critical
// section that is ready from construction, so a static one needs no set-up
// call. Entering it again on the owning thread is allowed.
#pragma once

#include "platform/windows_api.h"

class HostLock {
 public:
  HostLock() { InitializeCriticalSection(&section_); }
  ~HostLock() { DeleteCriticalSection(&section_); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a HostLock for the rest of the scope.
class HostLockGuard {
 public:
  explicit HostLockGuard(HostLock& lock) : lock_(lock) { lock_.Enter(); }
  ~HostLockGuard() { lock_.Leave(); }
  HostLockGuard(const HostLockGuard&) = delete;
  HostLockGuard& operator=(const HostLockGuard&) = delete;

 private:
  HostLock& lock_;
};
