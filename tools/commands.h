// The kvtiff command's sub-commands: a small host for a person at a
// terminal that imports a file into the emulated host, asks the plug-in
// about it and draws its frames to picture files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvtiff::tools {

// Exit status for a usage error or an output that can't be written; the
// plug-in's result codes (0, 1, 3, 4) are the other statuses.
inline constexpr int kExitUsage = 2;

struct Size {
  int width = 0;
  int height = 0;
};

struct Options {
  std::string modulePath;  // the plug-in module to load
  bool sequence = false;   // import as a numbered sequence
  bool json = false;
  std::optional<std::int32_t> time;  // --time T, or --frame N as N x 600
  std::optional<Size> size;          // the destination picture's size
  std::string output;                // -o
  std::string file;                  // the operand: FILE, NAME or DIR
};

// The module kv-tiff.so beside this executable.
std::string ModuleBesideExecutable();

// Each returns the exit status and reports failures on standard error.
int RunInfo(const Options& options);
int RunRender(const Options& options);
int RunExport(const Options& options);
int RunResource(const Options& options);
int RunSample(const Options& options);

}  // namespace kvtiff::tools
