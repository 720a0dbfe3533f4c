// The slots that name the temporary files a signal (or, on Windows, a console
// event) removes: a list that only grows and is never freed, so that the
// handler can walk it at any moment without a lock. A slot has the atomic
// flags `claimed` and `armed`, a `next` pointer and the path in the system's
// own characters.
#pragma once

#include <atomic>
#include <cerrno>

// A free slot of the list, or a new one put at its head; claimed either way.
template <typename Slot>
Slot* ClaimSlot(std::atomic<Slot*>* slots) {
  for (Slot* s = slots->load(std::memory_order_acquire); s != nullptr; s = s->next) {
    bool expected = false;
    if (s->claimed.compare_exchange_strong(expected, true)) return s;
  }
  Slot* s = new Slot;
  s->claimed.store(true);
  s->next = slots->load(std::memory_order_relaxed);
  while (!slots->compare_exchange_weak(s->next, s, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return s;
}

template <typename Slot>
void ReleaseSlot(Slot* s) {
  s->armed.store(false, std::memory_order_release);
  s->claimed.store(false, std::memory_order_release);
}

// Gives back the slot of a file that could not be made, and forgets it;
// errno stays what the failure set.
template <typename Slot>
void ReleaseSlotAfterFailure(Slot** slot) {
  const int saved = errno;
  ReleaseSlot(*slot);
  *slot = nullptr;
  errno = saved;
}
