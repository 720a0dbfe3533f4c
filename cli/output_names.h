// The names `quorvane decode` writes to: vgmstream-cli's patterns and its
// default (the input as given, with ".wav" added), plus a folder as the target.
// Pure functions of their arguments, so that they can be tried on their own.
#pragma once

#include <string>

enum class OutputFormat { kWave, kFlac, kRaw };

// ".wav", ".flac" or ".raw".
const char* FormatExtension(OutputFormat format);

// The parts of an input path that the patterns use: its file name with its
// extension (?f, ?n), that name without its last extension (?b), and its
// folder as given (?d: "." for a bare name, "/" at the root).
std::string InputFileName(const std::string& input);
std::string WithoutExtension(const std::string& name);
std::string InputFolder(const std::string& input);
// The input's folder as it goes below another: without the ".." parts that
// lead once it is in normal form ("../g/SE" gives "g/SE", "../.." gives ".").
// An absolute folder keeps its "/", which then only separates.
std::string FolderBelow(const std::string& input);

// Expands ?f and ?n (the input's file name, extension included), ?b and ?d
// (InputFolder at the start of the pattern, FolderBelow after anything else,
// so that "out/?d" never leaves out/); any other '?' stays as it is.
std::string ExpandOutputPattern(const std::string& pattern, const std::string& input);
// True when the pattern has a wildcard that changes with the input.
bool HasInputWildcard(const std::string& pattern);

// The output of `input`: with no -o, the input with the format's extension
// added (beside it); with a folder, the input's file name and that extension
// inside it; else the expanded pattern.
std::string OutputPathFor(const std::string& option, bool intoFolder, const std::string& input,
                          OutputFormat format);

// The format a name's extension asks for. kNone for a name without one,
// kOther for an extension that is neither .wav/.wave nor .flac.
enum class NameFormat { kNone, kWave, kFlac, kOther };
NameFormat FormatOfName(const std::string& path);

// One spelling per file for comparing names: "./a//b" and "a/b" are the same.
std::string ComparablePath(const std::string& path);
