/*
 * Words the messages for standard error and gives back the exit status that goes with them. File
 * names and reasons pass through Printable, so each stays on one line, and a plug-in failure is
 * followed by the reason found in the file itself.
 */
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

std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and be escaped; unsigned,
    // it passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      // Four characters and the null fit: the escape character becomes \x1B.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "kvtiff: %s\n", Printable(why).c_str());
  return kExitUsage;
}

std::string FailureText(const std::string& file, const std::string& where, int code) {
  const std::string name = Printable(file);
  std::string text = name + where + ": " + std::to_string(code) + ": " + ResultMeaning(code);
  const std::string reason = ExplainRefusal(file);
  // The second line needs its own prefix, because PluginFailure puts one only before the first.
  if (!reason.empty()) text += "\nkvtiff: " + name + ": " + Printable(reason);
  return text;
}

int PluginFailure(const std::string& file, const std::string& where, int code) {
  std::fprintf(stderr, "kvtiff: %s\n", FailureText(file, where, code).c_str());
  return code;
}

}  // namespace kvtiff::tools
