/*
 * Runs shell command lines for the tests and reads back what they leave. Kvtiff quotes its
 * arguments into a line through KvtiffLine and passes it to Shell, and a test that needs a
 * background process can build a longer line from the same pieces. Shell drains standard output
 * from a pipe until the command ends, and only then reads standard error from a temporary file.
 */
#include "tests/tools/command_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>

// The command under test; the build names it.
#ifndef KVTIFF_TOOL
#define KVTIFF_TOOL "kvtiff"
#endif

namespace kvtiff::tools {
namespace {

std::string ReadText(std::FILE* f) {
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote can't stand inside single quotes, so it closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string KvtiffLine(const std::vector<std::string>& args) {
  std::string command = "env -u KVTIFF_PLUGIN " + Quote(KVTIFF_TOOL);
  for (const std::string& a : args) command += " " + Quote(a);
  return command;
}

ToolRun Shell(const std::string& line) {
  ToolRun run;
  std::FILE* err = std::tmpfile();
  if (err == nullptr) return run;
  // The braces make the redirection cover the whole line, not just its last command. A file can't
  // fill up and block the command while the pipe is being read, as a second pipe could.
  const std::string command = "{ " + line + "; } 2>/dev/fd/" + std::to_string(::fileno(err));
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    run.out = ReadText(pipe);
    const int wait = ::pclose(pipe);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  }
  std::rewind(err);
  run.err = ReadText(err);
  std::fclose(err);
  return run;
}

ToolRun Kvtiff(const std::vector<std::string>& args) {
  return Shell(KvtiffLine(args));
}

std::optional<Png> ReadPng(const std::string& path, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Without this check libpng would convert to the format asked for, and a missing or unexpected
  // alpha channel would go unnoticed.
  if (hasAlpha != ((format & PNG_FORMAT_FLAG_ALPHA) != 0)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = format;
  Png png;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.samples.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.samples.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  return png;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
  }
  return bytes;
}

}  // namespace kvtiff::tools
