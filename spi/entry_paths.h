// Where an archive entry may be written, as every front end that writes
// entries (the command-line tool, the web page's ZIP) decides it.
#pragma once

#include <string>

// The name with every '\\' turned into '/': how the front ends show and match names.
std::string DisplayName(const std::string& utf8);

// The relative path to write an entry to: its directories kept, empty and "."
// parts dropped. Empty, with `why` set, when the name would leave the
// directory (an absolute name, a drive letter, a ".." part) or names nothing.
std::string SafeRelativePath(const std::string& utf8, std::string* why);
