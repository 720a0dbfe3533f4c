// `archive list`: each archive's entries, as lines or as JSON.
#include "cli/archive.h"

#include <nlohmann/json.hpp>

#include "cli/archive_listing.h"

namespace {

// Lists archives one batch item each: the callback in ListArchives reads one with ReadListing, and
// PrintListing adds its entries to that item's report, as a JSON object or as a heading with a
// line per entry. Only the text form passes entry names through ShownName.
void PrintListing(const std::string& path, const Listing& listing, bool json, Report* report) {
  if (json) {
    nlohmann::ordered_json j;
    j["archive"] = path;
    j["format"] = listing.format->name;
    j["entries"] = nlohmann::json::array();
    for (const Entry& e : listing.entries) {
      nlohmann::ordered_json entry;
      entry["name"] = e.name;
      entry["method"] = e.method;
      entry["packedSize"] = e.packedSize;
      entry["size"] = e.size;
      j["entries"].push_back(entry);
    }
    // An indent of -1 keeps the object on one line; the replace handler puts U+FFFD for bytes that
    // are not UTF-8, where the default would throw.
    report->out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return;
  }
  report->out += path + ": " + listing.format->name + ", " + std::to_string(listing.entries.size()) +
                 (listing.entries.size() == 1 ? " entry\n" : " entries\n");
  char line[64];
  for (const Entry& e : listing.entries) {
    snprintf(line, sizeof line, "  %-8s %10u %10u  ", e.method.c_str(), e.packedSize, e.size);
    report->out += line + ShownName(e.name) + "\n";
  }
}

}  // namespace

int ListArchives(const std::vector<std::string>& archives, const ArchiveOptions& options) {
  std::vector<BatchItem> items;
  for (const std::string& path : archives) items.push_back({path, 0});
  BatchSettings settings;
  settings.quiet = true;
  const size_t failed = RunBatch(items, settings, [&](size_t i, unsigned, Report* report, const ProgressFn&) {
    NameConverter names;
    names.Open(options.encoding);
    Listing listing;
    if (!ReadListing(archives[i], &names, &listing, report)) return false;
    PrintListing(archives[i], listing, options.json, report);
    // A damaged archive is still printed, but counts as failed and makes the exit status 1.
    return !listing.damaged;
  });
  return failed == 0 ? 0 : 1;
}
