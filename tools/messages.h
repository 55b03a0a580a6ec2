// The command's lines on standard error and the exit statuses they go with.
#pragma once

#include <string>

namespace kvtiff::tools {

// Exit status for a usage error or an output that can't be written; the
// plug-in's result codes (0, 1, 3, 4) are the other statuses.
inline constexpr int kExitUsage = 2;

// What a plug-in result code means, in a few words.
const char* ResultMeaning(int code);

// Reports why on standard error and returns kExitUsage.
int UsageError(const std::string& why);

// The report of a result code other than 0 for file (at where in it), and on
// a line of its own why, when the file shows it.
std::string FailureText(const std::string& file, const std::string& where, int code);

// Reports a result code other than 0 and returns it as the exit status.
int PluginFailure(const std::string& file, const std::string& where, int code);

}  // namespace kvtiff::tools
