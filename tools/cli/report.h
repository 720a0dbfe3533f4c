// What one piece of work says: its standard output and its messages, kept
// apart so that a batch can print them in input order whatever the job order.
#pragma once

#include <string>

struct Report {
  std::string out;  // for standard output
  std::string err;  // for standard error

  // One line "quorvane: SUBJECT: WHAT" on standard error.
  void Error(const std::string& subject, const std::string& what) {
    err += "quorvane: " + subject + ": " + what + "\n";
  }
};
