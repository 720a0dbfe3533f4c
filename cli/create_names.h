// The entry names of `archive create`: UTF-8 names converted to the
// archive's code page, the names each format refuses, the order of the index
// with its collisions, and the limits of the formats' fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/archive_writer.h"
#include "cli/create_sources.h"

// Sizes and offsets in the archives hold 32 bits.
constexpr uint64_t kFourGiB = 1ull << 32;

const char* FormatName(PackFormat format);
std::string Lower(std::string text);

// UTF-8 names to the archive's code page, one folder part at a time, so that
// a trail byte 0x5C inside a character never meets the separator logic.
class NameEncoder {
 public:
  NameEncoder() = default;
  NameEncoder(const NameEncoder&) = delete;
  NameEncoder& operator=(const NameEncoder&) = delete;
  ~NameEncoder();
  bool Open(const std::string& encoding);
  // The name, or empty with `why` set.
  std::string Encode(const std::string& relative, const std::string& encoding, std::string* why);

 private:
  TextEncoder* encoder_ = nullptr;
};

// Why the name cannot stand in this format, or empty.
std::string NameProblem(const std::string& name, PackFormat format);

// What goes into the archive, in index order: an input or a kept entry.
struct Slot {
  int input;  // index into the inputs, or -1
  int kept;   // index into the kept entries, or -1
};

// The archive to write: its format, what goes into it and in which order.
struct CreatePlan {
  std::string output;  // -o
  std::string from;    // --from, or empty
  PackFormat format = PackFormat::kNsa;
  PackFormat fromFormat = PackFormat::kNsa;
  std::vector<Input> inputs;
  std::vector<Kept> kept;
  std::vector<Slot> slots;

  const std::string& NameOf(const Slot& s) const { return s.input >= 0 ? inputs[s.input].name : kept[s.kept].name; }
};

// Index order: without --from, the names in byte order (letter case
// ignored first); with it, the archive's order, replacements in place and
// new entries after them in the same order. Every problem is reported; false
// if there was any.
bool PlanEntries(CreatePlan* plan);
// Whether the entries fit the format's count, index and 32-bit offsets.
bool CheckLimits(const CreatePlan& plan);
