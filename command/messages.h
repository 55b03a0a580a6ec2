// The command's lines on standard error and the exit statuses they go with.
// Every line is "kvtiff: ..." and goes through Say, which first erases a
// progress bar that is showing, so that no line is written into the bar's.
#pragma once

#include <string>
#include <string_view>

#include "diagnostics/refusal_reason.h"
#include "tiff/directory_fields.h"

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

// Writes "kvtiff: line" on standard error, made Printable, erasing the
// progress bar first.
void Say(const std::string& line);

// How much besides failures is said: -q says only failures, -v also a line
// for what is imported and for each frame drawn.
void SetQuiet(bool quiet);
void SetVerbose(bool verbose);
bool Verbose();

// A line that is not a failure (the end of a sequence, say), unless -q.
void Note(const std::string& line);

// A line for -v only.
void Detail(const std::string& line);

// Called by Say before it writes: erases the progress bar, if one shows.
void SetLineEraser(void (*erase)());

// Reports why (one line, made Printable) on standard error and returns
// kExitUsage.
int UsageError(const std::string& why);

// The command of a well-known tool that makes, from a file refused so, one
// the plug-in takes ("tiffcp -c lzw IN OUT" for Deflate); empty for none.
std::string ConversionHint(const Refusal& refusal);

// The explanation's line with a conversion's command where one is known:
// "reason (to convert: COMMAND)".
std::string WithHint(const Explanation& explanation);

// "FILE: reason" for a result code other than 0 of the plug-in about file:
// why the file is refused, when the file shows it, with a conversion's
// command where one is known, else what the code means.
std::string FailureText(const std::string& file, int code);

// Reports a result code other than 0 about file and returns it as the exit
// status.
int PluginFailure(const std::string& file, int code);

}  // namespace kvtiff::tools
