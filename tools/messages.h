// The command's lines on standard error and the exit statuses they go with.
#pragma once

#include <string>
#include <string_view>

namespace kvtiff::tools {

// Exit status for a usage error or an output that can't be written; the
// plug-in's result codes (0, 1, 3, 4) are the other statuses.
inline constexpr int kExitUsage = 2;

// text with the bytes a terminal would act on (newline, tab, escape and the
// other control characters) written as \n, \t, \r or \xHH, so that a name
// can't break a line or forge one. Applied to every line the command
// prints that holds a name.
std::string Printable(std::string_view text);

// What a plug-in result code means, in a few words.
const char* ResultMeaning(int code);

// Reports why (one line, made Printable here) on standard error and
// returns kExitUsage.
int UsageError(const std::string& why);

// The report of a result code other than 0 for file (at where in it), and on
// a line of its own why, when the file shows it; already Printable.
std::string FailureText(const std::string& file, const std::string& where, int code);

// Reports a result code other than 0 and returns it as the exit status.
int PluginFailure(const std::string& file, const std::string& where, int code);

}  // namespace kvtiff::tools
