// Threads and a lock for the host harnesses, the same calls natively
// (pthreads) and for Windows (CreateThread): hosts call plug-ins from several
// threads at once, and the harnesses do as they do.
#pragma once

#include <functional>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace host_threads {

struct Job {
  const std::function<void(int)>* body;
  int index;
};

#if defined(_WIN32)
inline DWORD WINAPI RunJob(LPVOID job) {
#else
inline void* RunJob(void* job) {
#endif
  const Job* j = static_cast<const Job*>(job);
  (*j->body)(j->index);
  return 0;
}

// Runs body(0) .. body(count - 1), each on a thread of its own, all at once,
// and returns when every one has ended. False when a thread could not start
// (the ones that did are still waited for).
inline bool RunAtOnce(int count, const std::function<void(int)>& body) {
  std::vector<Job> jobs(static_cast<size_t>(count));
  bool started = true;
#if defined(_WIN32)
  std::vector<HANDLE> threads;
  for (int i = 0; i < count; ++i) {
    jobs[i] = {&body, i};
    HANDLE thread = CreateThread(nullptr, 0, RunJob, &jobs[i], 0, nullptr);
    if (thread == nullptr) {
      started = false;
      continue;
    }
    threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
#else
  std::vector<pthread_t> threads;
  for (int i = 0; i < count; ++i) {
    jobs[i] = {&body, i};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunJob, &jobs[i]) != 0) {
      started = false;
      continue;
    }
    threads.push_back(thread);
  }
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
#endif
  return started;
}

// A plain lock for the harness's own shared records.
class Lock {
 public:
#if defined(_WIN32)
  Lock() { InitializeCriticalSection(&section_); }
  ~Lock() { DeleteCriticalSection(&section_); }
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
#else
  Lock() { pthread_mutex_init(&mutex_, nullptr); }
  ~Lock() { pthread_mutex_destroy(&mutex_); }
  void Enter() { pthread_mutex_lock(&mutex_); }
  void Leave() { pthread_mutex_unlock(&mutex_); }
#endif
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  pthread_mutex_t mutex_;
#endif
};

class Guard {
 public:
  explicit Guard(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~Guard() { lock_.Leave(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Lock& lock_;
};

// Yields the processor, so that threads interleave more.
inline void Pause() {
#if defined(_WIN32)
  Sleep(0);
#else
  sched_yield();
#endif
}

}  // namespace host_threads
