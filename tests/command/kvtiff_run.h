// Running the kvtiff command from a test as a person runs it, through the
// shell, with what it writes on standard output and standard error kept
// apart.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kvtiff::tools {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string ReadText(std::FILE* f) {
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// The shell's command line that runs kvtiff with the arguments; the module
// is found beside it, as a user finds it.
inline std::string KvtiffLine(const std::vector<std::string>& args) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a literal
  // put in front of a temporary string (" " + Quote(a)).
  std::string command = "env -u KVTIFF_PLUGIN ";
  command += Quote(KVTIFF_TOOL);
  for (const std::string& a : args) {
    command += ' ';
    command += Quote(a);
  }
  return command;
}

// Runs a shell command line, with what it writes on standard error kept
// apart.
inline ToolRun Shell(const std::string& line) {
  ToolRun run;
  std::FILE* err = std::tmpfile();
  if (err == nullptr) return run;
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

inline ToolRun Kvtiff(const std::vector<std::string>& args) {
  return Shell(KvtiffLine(args));
}

}  // namespace kvtiff::tools
