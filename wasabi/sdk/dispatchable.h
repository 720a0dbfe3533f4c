// The object model of the Winamp 3 host: every object that crosses between
// host and component is a Dispatchable, whose one virtual, at vtable slot 0,
// takes a message code and its arguments. The host is built with MSVC, so on
// 32-bit Windows that virtual is thiscall (this in ECX, four stack arguments,
// the callee pops them), and no object here has a g++ destructor: MSVC keeps
// one destructor slot where g++ would put two.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define WASABI_THISCALL __attribute__((thiscall))
// The host calls with only 4-byte stack alignment; code it enters realigns.
#define WASABI_ENTRY __attribute__((force_align_arg_pointer))
#else
#define WASABI_THISCALL
#define WASABI_ENTRY
#endif

// A GUID in its Windows layout. GUIDs travel by pointer or are written through
// a result pointer, never returned by value through a vtable.
struct WasabiGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// `params[i]` points to a copy of argument i (a const char* arrives as a
// const char**); `retval` points to storage for the result, or is null when
// there is none. Returns 1 when the message was handled, 0 when the caller
// should take its default.
class Dispatchable {
 public:
  virtual int WASABI_THISCALL Dispatch(int message, void* retval, void** params, int paramCount) = 0;

 protected:
  ~Dispatchable() = default;
};

// Argument i of a message as type T, or `fallback` when the caller sent fewer.
template <typename T>
inline T DispatchParam(void** params, int paramCount, int i, T fallback) {
  if (params == nullptr || i >= paramCount || params[i] == nullptr) return fallback;
  return *static_cast<T*>(params[i]);
}

// Stores a result where the caller asked for one; a null `retval` is never written.
template <typename T>
inline int DispatchResult(void* retval, T value) {
  if (retval != nullptr) *static_cast<T*>(retval) = value;
  return 1;
}

// A call into a host object: the result it writes, or `fallback` when the
// object is null or does not handle the message.
template <typename Result, typename... Args>
inline Result DispatchCall(Dispatchable* target, int message, Result fallback, Args... args) {
  void* params[sizeof...(Args) + 1] = {static_cast<void*>(&args)...};
  Result result = fallback;
  if (target == nullptr || target->Dispatch(message, &result, params, static_cast<int>(sizeof...(Args))) == 0) {
    return fallback;
  }
  return result;
}

// A call into a host object that has no result.
template <typename... Args>
inline void DispatchSend(Dispatchable* target, int message, Args... args) {
  void* params[sizeof...(Args) + 1] = {static_cast<void*>(&args)...};
  if (target != nullptr) target->Dispatch(message, nullptr, params, static_cast<int>(sizeof...(Args)));
}

// The objects the host deletes (our ChunkInfos) have MSVC's scalar deleting
// destructor at slot 1: thiscall, one flags argument (bit 0 = free the
// memory), returning the object. A plain virtual stands in for it.
class MsvcDeletable : public Dispatchable {
 public:
  virtual void* WASABI_THISCALL MsvcDelete(unsigned flags) = 0;

 protected:
  ~MsvcDeletable() = default;
};

// What a CfgItem hands out for change notifications: not a Dispatchable but a
// plain two-slot vtable.
class Dependent {
 public:
  virtual void WASABI_THISCALL RegisterViewer(void* viewer, int add) = 0;  // slot 0
  virtual void* WASABI_THISCALL GetInterface(const WasabiGuid* guid) = 0;  // slot 1

 protected:
  ~Dependent() = default;
};
