// The foobar2000 0.8 host's binary interface, as far as this component uses it.
//
// The host is built with MSVC for 32-bit x86: every virtual is thiscall, the
// vtable slots are counted from 0 in the host's order, and a virtual
// destructor takes one slot. So no interface here declares a destructor
// (g++ would give it two slots): where the host has one, a placeholder that
// is never called holds its slot. Slots the component never calls are
// placeholders too, and slots after the last one it calls are left out. No
// method returns a struct by value, and none throws.
//
// Off 32-bit Windows FB2K_CALL is empty and the same classes describe the
// layout a host written for the native build uses.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define FB2K_CALL __attribute__((thiscall))
#else
#define FB2K_CALL
#endif

namespace fb2k {

// The client interface version this component is written for.
constexpr int kClientVersion = 35;

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes");

inline bool SameGuid(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// {D63655B2-B0CE-4069-BDF9-E364E43FF23C}
constexpr Guid kInputGuid = {0xD63655B2, 0xB0CE, 0x4069, {0xBD, 0xF9, 0xE3, 0x64, 0xE4, 0x3F, 0xF2, 0x3C}};
// {10BB3EBD-DDF7-4975-A3CC-23084829453E}
constexpr Guid kComponentVersionGuid = {0x10BB3EBD, 0xDDF7, 0x4975, {0xA3, 0xCC, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3E}};

// Open flags of input::open.
constexpr unsigned kOpenFlagGetInfo = 1u << 0;    // fill the file_info
constexpr unsigned kOpenFlagNoLooping = 1u << 3;  // no endless playback

// set_info results (a 4-byte enum in the host).
constexpr int kSetInfoFailure = 1;

// Opaque host objects: the component receives them and never calls them.
class foobar2000_api;
class write_config_callback;

// Slots 0-2 of every service. No destructor slot: the count's owner deletes.
class service_base {
 public:
  virtual int FB2K_CALL service_release() = 0;
  virtual int FB2K_CALL service_add_ref() = 0;
  virtual service_base* FB2K_CALL service_query(const Guid& guid) = 0;

 protected:
  ~service_base() = default;
};

// Host-owned text that a component writes into.
class string_base {
 public:
  virtual void FB2K_CALL unused_get_ptr() = 0;
  virtual void FB2K_CALL unused_add_string() = 0;
  // `length` is not defaulted across the boundary: pass ~0u for the whole text.
  virtual void FB2K_CALL set_string(const char* text, unsigned length) = 0;

 protected:
  ~string_base() = default;
};

class playable_location {
 public:
  virtual const char* FB2K_CALL get_path() const = 0;  // UTF-8

 protected:
  ~playable_location() = default;
};

class file_info {
 public:
  virtual void FB2K_CALL destructor_slot() = 0;  // MSVC's deleting destructor: never called
  virtual void FB2K_CALL unused_copy() = 0;
  virtual void FB2K_CALL unused_meta_get_count() = 0;
  virtual void FB2K_CALL unused_meta_enum_name() = 0;
  virtual void FB2K_CALL unused_meta_enum_value() = 0;
  virtual void FB2K_CALL unused_meta_modify_value() = 0;
  virtual void FB2K_CALL unused_meta_insert() = 0;
  virtual void FB2K_CALL unused_meta_add() = 0;
  virtual void FB2K_CALL unused_meta_remove() = 0;
  virtual void FB2K_CALL unused_meta_remove_all() = 0;
  virtual void FB2K_CALL unused_meta_get_idx() = 0;
  virtual void FB2K_CALL info_set(const char* name, const char* value) = 0;  // slot 11
  virtual void FB2K_CALL unused_info_get_count() = 0;
  virtual void FB2K_CALL unused_info_enum_name() = 0;
  virtual void FB2K_CALL unused_info_enum_value() = 0;
  virtual void FB2K_CALL unused_info_remove() = 0;
  virtual void FB2K_CALL unused_info_remove_all() = 0;
  virtual void FB2K_CALL unused_info_get_idx() = 0;
  virtual const playable_location* FB2K_CALL get_location() const = 0;  // slot 18
  virtual void FB2K_CALL unused_set_location() = 0;
  virtual void FB2K_CALL set_length(double seconds) = 0;  // slot 20

 protected:
  ~file_info() = default;
};

// The host's file reader; the caller of input::open owns it.
class reader : public service_base {
 public:
  virtual void FB2K_CALL destructor_slot() = 0;  // slot 3, never called
  virtual void FB2K_CALL unused_open() = 0;
  virtual unsigned FB2K_CALL read(void* buffer, unsigned length) = 0;  // slot 5: 0 on error or at the end
  virtual void FB2K_CALL unused_write() = 0;
  virtual int64_t FB2K_CALL get_length() = 0;  // slot 7: -1 when unknown
  virtual void FB2K_CALL unused_get_position() = 0;
  virtual void FB2K_CALL unused_set_eof() = 0;
  virtual bool FB2K_CALL seek(int64_t position) = 0;  // slot 10
  virtual void FB2K_CALL unused_seek2() = 0;
  virtual bool FB2K_CALL can_seek() = 0;  // slot 12

 protected:
  ~reader() = default;
};

// The host's PCM chunk: samples are doubles, interleaved.
class audio_chunk {
 public:
  virtual void FB2K_CALL unused_get_data_const() = 0;  // MSVC puts the const overload first
  virtual void FB2K_CALL unused_get_data() = 0;
  virtual void FB2K_CALL unused_get_data_size() = 0;
  virtual double* FB2K_CALL set_data_size(unsigned samples) = 0;  // slot 3: null when it cannot
  virtual void FB2K_CALL unused_get_srate() = 0;
  virtual void FB2K_CALL set_srate(unsigned rate) = 0;  // slot 5
  virtual void FB2K_CALL unused_get_channels() = 0;
  virtual void FB2K_CALL set_channels(unsigned channels) = 0;  // slot 7
  virtual void FB2K_CALL unused_get_sample_count() = 0;
  virtual void FB2K_CALL set_sample_count(unsigned frames) = 0;  // slot 9

 protected:
  ~audio_chunk() = default;
};

// Services the component supplies. Every slot is implemented.

class input : public service_base {
 public:
  virtual bool FB2K_CALL open(reader* source, file_info* info, unsigned flags) = 0;
  virtual bool FB2K_CALL is_our_content_type(const char* url, const char* type) = 0;
  virtual bool FB2K_CALL test_filename(const char* fullPath, const char* extension) = 0;  // extension without the dot
  virtual int FB2K_CALL set_info(reader* source, const file_info* info) = 0;
  virtual bool FB2K_CALL needs_reader() = 0;
  virtual int FB2K_CALL run(audio_chunk* chunk) = 0;  // 1 filled, 0 at the end, -1 failure
  virtual bool FB2K_CALL seek(double seconds) = 0;
  virtual bool FB2K_CALL can_seek() = 0;
  virtual void FB2K_CALL abort() = 0;
  virtual bool FB2K_CALL get_dynamic_info(file_info* out, double* timestampDelta, bool* trackChange) = 0;

 protected:
  ~input() = default;
};

class componentversion : public service_base {
 public:
  virtual void FB2K_CALL get_file_name(string_base& out) = 0;
  virtual void FB2K_CALL get_component_name(string_base& out) = 0;
  virtual void FB2K_CALL get_component_version(string_base& out) = 0;
  virtual void FB2K_CALL get_about_message(string_base& out) = 0;

 protected:
  ~componentversion() = default;
};

// The host reads a factory's `next` and `guid` as fields, so the layout is
// written out: the vtable pointer, then the two fields, nothing else.
struct service_factory_base;

struct service_factory_vtable {
  service_base*(FB2K_CALL* instance_create)(service_factory_base* self);
};

struct service_factory_base {
  const service_factory_vtable* vtable;
  service_factory_base* next;  // null ends the list
  Guid guid;                   // by value
};
static_assert(sizeof(service_factory_base) == 2 * sizeof(void*) + 16, "vptr, next, GUID");

class foobar2000_client {
 public:
  virtual int FB2K_CALL get_version() = 0;
  virtual service_factory_base* FB2K_CALL get_service_list() = 0;
  virtual void FB2K_CALL get_config(write_config_callback* out) = 0;
  virtual void FB2K_CALL set_config(const void* data, int size) = 0;
  virtual void FB2K_CALL reset_config() = 0;
  virtual void FB2K_CALL set_library_path(const char* path, const char* name) = 0;
  virtual void FB2K_CALL services_init(bool available) = 0;

 protected:
  ~foobar2000_client() = default;
};

}  // namespace fb2k
