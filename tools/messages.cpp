#include "tools/messages.h"

#include <cstdio>

#include "host/types.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {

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

int UsageError(const std::string& why) {
  std::fprintf(stderr, "kvtiff: %s\n", why.c_str());
  return kExitUsage;
}

std::string FailureText(const std::string& file, const std::string& where, int code) {
  std::string text = file + where + ": " + std::to_string(code) + ": " + ResultMeaning(code);
  const std::string reason = ExplainRefusal(file);
  if (!reason.empty()) text += "\nkvtiff: " + file + ": " + reason;
  return text;
}

int PluginFailure(const std::string& file, const std::string& where, int code) {
  std::fprintf(stderr, "kvtiff: %s\n", FailureText(file, where, code).c_str());
  return code;
}

}  // namespace kvtiff::tools
