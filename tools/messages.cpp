#include "tools/messages.h"

#include <cstdio>

#include "host/types.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {
namespace {

bool quiet = false;
bool verbose = false;
void (*lineEraser)() = nullptr;

}  // namespace

const char* ResultMeaning(int code) {
  switch (code) {
    case kResultDone:
      return "done";
    case kResultFailed:
      return "refused or failed";
    case kResultNotTiff:
      return "not a TIFF file the plug-in takes";
    case kResultNoMemory:
      return "memory ran out";
    default:
      return "an unknown result";
  }
}

void Say(const std::string& line) {
  if (lineEraser != nullptr) lineEraser();
  std::fprintf(stderr, "kvtiff: %s\n", line.c_str());
  std::fflush(stderr);
}

void SetQuiet(bool q) {
  quiet = q;
}

void SetVerbose(bool v) {
  verbose = v;
}

bool Verbose() {
  return verbose;
}

void Note(const std::string& line) {
  if (!quiet) Say(line);
}

void Detail(const std::string& line) {
  if (verbose) Say(line);
}

void SetLineEraser(void (*erase)()) {
  lineEraser = erase;
}

int UsageError(const std::string& why) {
  Say(why);
  return kExitUsage;
}

std::string FailureText(const std::string& file, int code) {
  const std::string reason = ExplainRefusal(file);
  return file + ": " + (reason.empty() ? std::string(ResultMeaning(code)) : reason);
}

int PluginFailure(const std::string& file, int code) {
  Say(FailureText(file, code));
  return code;
}

}  // namespace kvtiff::tools
