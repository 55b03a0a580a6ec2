// Running the kvtiff command as a person runs it, from a shell, and reading
// what it writes: for the tests of the command.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtiff::tools {

struct ToolRun {
  int status = -1;  // the exit status; -1 when it did not exit (a signal)
  std::string out;
  std::string err;
};

// s quoted for the shell.
std::string Quote(const std::string& s);

// The shell's command line that runs kvtiff with the arguments; the module
// is found beside it, as a user finds it.
std::string KvtiffLine(const std::vector<std::string>& args);

// Runs a shell command line, with what it writes on standard error kept
// apart.
ToolRun Shell(const std::string& line);

ToolRun Kvtiff(const std::vector<std::string>& args);

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

// Reads a PNG with libpng in the format given (PNG_FORMAT_RGB or _RGBA).
std::optional<Png> ReadPng(const std::string& path, png_uint_32 format);

// The whole file; empty when it can't be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

}  // namespace kvtiff::tools
