// The entry names of `archive create` and the limits they and the entries
// meet before anything is written.
#include "cli/create_names.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "cli/report.h"
#include "spi/common/archive_frame.h"
#include "spi/entry_paths.h"

// Settles what each entry is called and whether the entries fit the archive format, before any
// packing starts. NameEncoder and NameProblem hand a problem back as text, while PlanEntries and
// CheckLimits report through Complain. PlanEntries turns the inputs and kept entries into
// plan->slots, and CheckLimits measures those slots, so it has to run second. Converted names are
// byte strings in the archive's code page, which is why the loops that look for separators step
// over CP932 byte pairs whole.
const char* FormatName(PackFormat format) {
  return format == PackFormat::kNsa ? "NSA" : format == PackFormat::kSar ? "SAR" : "PAK";
}

// The cast to unsigned char matters: tolower is undefined for the negative values that bytes from
// 0x80 up have where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

NameEncoder::~NameEncoder() { CloseTextEncoder(encoder_); }

// Has to succeed before Encode, which hands encoder_ on without a test.
bool NameEncoder::Open(const std::string& encoding) {
  encoder_ = OpenTextEncoder(encoding);
  return encoder_ != nullptr;
}

// Converts part by part and joins the parts with a backslash, so img/bg/a.bmp becomes
// img\bg\a.bmp. The first part that cannot be written ends the work, and nothing of the name is
// returned.
std::string NameEncoder::Encode(const std::string& relative, const std::string& encoding, std::string* why) {
  std::string out;
  size_t start = 0;
  // The <= gives an empty name one pass, which leaves out empty for the test at the end. For a/b,
  // start goes 0, 2, 4 and the loop stops because 4 is past the size 3.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    // Tested before the conversion: in UTF-8 a byte 0x5C is a real backslash, while in CP932 it
    // may be the second half of a character.
    if (part.find_first_of("\\:") != std::string::npos) {
      *why = "its name holds \\ or :, which the readers take as a folder separator";
      return "";
    }
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7F) {
        *why = "its name holds a control character";
        return "";
      }
    }
    std::string converted;
    if (!EncodeText(encoder_, part, &converted)) {
      *why = "its name is not UTF-8 or has a character that " + encoding + " cannot hold";
      return "";
    }
    // A character such as the yen sign may come out as 0x5C itself.
    for (size_t i = 0; i < converted.size(); ++i) {
      const uint8_t byte = static_cast<uint8_t>(converted[i]);
      if (IsCp932LeadByte(byte)) {
        // The second byte of a pair may itself be 0x5C, as in 0x83 0x5C, and is no separator
        // there.
        ++i;
      } else if (byte == '\\' || byte == '/' || byte == ':' || byte < 0x20) {
        *why = "its name holds a character that " + encoding +
               " writes as \\, / or :, which the readers take as a "
               "folder separator";
        return "";
      }
    }
    if (!out.empty()) out += '\\';
    out += converted;
    start = end + 1;
  }
  if (out.empty()) *why = "its name is empty in " + encoding;
  return out;
}

std::string NameProblem(const std::string& name, PackFormat format) {
  const uint32_t longest = format == PackFormat::kNsa   ? kNsaMaxName
                           : format == PackFormat::kSar ? kSarMaxName
                                                        : kPakMaxName;
  if (name.size() > longest) {
    return "its name takes " + std::to_string(name.size()) + " bytes; " + FormatName(format) + " names hold at most " +
           std::to_string(longest);
  }
  // The result serves as the length of the folder part and as the offset where the file part
  // starts.
  const uint32_t folder = SplitEntryName(name.c_str(), static_cast<int32_t>(name.size()));
  if (folder > kHostNamePart || name.size() - folder > kHostNamePart) {
    return "its folder or file part takes more than the " + std::to_string(kHostNamePart) +
           " bytes that the Susie plug-ins hand to their hosts";
  }
  if (format != PackFormat::kPak) {
    const char* file = name.c_str() + folder;
    // An offset of 0 is taken as no extension. Lower makes .NBZ count as .nbz.
    const uint32_t dot = FindExtension(file, static_cast<uint32_t>(name.size() - folder));
    const std::string extension = dot == 0 ? "" : Lower(file + dot);
    if (extension == ".nbz" || extension == ".spb") {
      return "the readers decode an entry named *" + extension + " by its name; rename it (a .wav becomes NBZ " +
             "with --compress auto or nbz)";
    }
  }
  return "";
}

bool PlanEntries(CreatePlan* plan) {
  std::vector<Input>& inputs = plan->inputs;
  const std::vector<Kept>& kept = plan->kept;
  std::vector<Slot>& slots = plan->slots;
  // Indices are sorted rather than the inputs, because byName and the slots refer to inputs by
  // position.
  std::vector<int> order(inputs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    // Folding puts a.bmp before B.bmp, which plain byte order would not. The exact name decides
    // between names that differ only in case.
    const std::string fa = FoldedName(inputs[a].name), fb = FoldedName(inputs[b].name);
    return fa != fb ? fa < fb : inputs[a].name < inputs[b].name;
  });
  bool ok = true;
  std::map<std::string, int> byName;  // folded name -> input
  for (int i : order) {
    // emplace keeps the first holder of a name, so three equal names give two complaints, both
    // pointing at that first one.
    const auto inserted = byName.emplace(FoldedName(inputs[i].name), i);
    if (!inserted.second) {
      Complain(inputs[i].path, "its name " + DisplayName(inputs[i].relative) + " is the same as that of " +
                                   inputs[inserted.first->second].path + " once letter case is ignored");
      ok = false;
    }
  }
  std::set<int> replacing;
  for (size_t k = 0; k < kept.size(); ++k) {
    const auto found = byName.find(FoldedName(kept[k].name));
    // Where the archive holds a name twice, the file replaces the first, the one the readers find.
    if (found != byName.end() && !replacing.count(found->second)) {
      // The entry keeps its name as the archive has it (letter case, separators).
      inputs[found->second].name = kept[k].name;
      slots.push_back({found->second, -1});
      replacing.insert(found->second);
    } else {
      slots.push_back({-1, static_cast<int>(k)});
    }
  }
  for (int i : order) {
    if (!replacing.count(i)) slots.push_back({i, -1});
  }
  // A name may not also be the folder of another.
  std::set<std::string> names;
  // All names are gathered before the check, since the file that clashes with a folder may stand
  // later in the index.
  for (const Slot& s : slots) names.insert(FoldedName(plan->NameOf(s)));
  for (const Slot& s : slots) {
    const std::string name = FoldedName(plan->NameOf(s));
    // Each backslash ends a folder prefix to look up: for img\bg\a.bmp these are img and img\bg.
    for (size_t i = 0; i < name.size(); ++i) {
      if (IsCp932LeadByte(static_cast<uint8_t>(name[i]))) {
        ++i;
      } else if (name[i] == '\\' && names.count(name.substr(0, i))) {
        Complain(s.input >= 0 ? inputs[s.input].path : plan->from,
                 "its folder " + name.substr(0, i) + " is also the name of a file in the archive");
        ok = false;
        break;
      }
    }
  }
  // Kept names went into an archive of another format, maybe with other limits.
  const uint32_t longest = plan->format == PackFormat::kNsa   ? kNsaMaxName
                           : plan->format == PackFormat::kSar ? kSarMaxName
                                                              : kPakMaxName;
  for (const Slot& s : slots) {
    if (s.kept >= 0 && kept[s.kept].name.size() > longest) {
      Complain(plan->from, "its entry " + DisplayName(kept[s.kept].name) + " has a name longer than the " +
                               std::to_string(longest) + " bytes of a " + FormatName(plan->format) + " name");
      ok = false;
    }
  }
  if (slots.empty()) {
    Complain(plan->output, "nothing to pack: the archive formats hold at least one file");
    ok = false;
  }
  return ok;
}

// Works on sizes before packing, and unlike PlanEntries stops at the first problem. A kept entry
// counts with its stored size, as its bytes are copied unchanged.
bool CheckLimits(const CreatePlan& plan) {
  const std::vector<Input>& inputs = plan.inputs;
  const std::vector<Kept>& kept = plan.kept;
  const std::vector<Slot>& slots = plan.slots;
  std::vector<PackedEntry> names;
  uint64_t data = 0;
  for (const Slot& s : slots) {
    names.push_back({plan.NameOf(s), 0, 0, 0});
    const uint64_t size = s.input >= 0 ? inputs[s.input].info.size : kept[s.kept].storedSize;
    if (size >= kFourGiB) {
      Complain(s.input >= 0 ? inputs[s.input].path : plan.from, "4 GiB or more: larger than an entry's 32-bit size");
      return false;
    }
    data += size;
  }
  const bool pak = plan.format == PackFormat::kPak;
  if (!pak && slots.size() > kNsaMaxEntries) {
    Complain(plan.output, std::to_string(slots.size()) + " entries; " + FormatName(plan.format) +
                              " archives hold at most " + std::to_string(kNsaMaxEntries));
    return false;
  }
  const uint64_t index = pak ? PakIndexSize(names) : NsaIndexSize(names, plan.format == PackFormat::kNsa);
  if (!pak && index > kNsaMaxDataBase) {
    Complain(plan.output, "the index would take " + std::to_string(index) + " bytes; " + FormatName(plan.format) +
                              " readers take at most " + std::to_string(kNsaMaxDataBase));
    return false;
  }
  // Compression may change the data's size; the writer checks again.
  const uint64_t total = (pak ? kPakHeadSize : index) + data;
  if (index >= kFourGiB || total >= kFourGiB) {
    Complain(plan.output, "the archive would take 4 GiB or more; its offsets hold 32 bits");
    return false;
  }
  return true;
}
