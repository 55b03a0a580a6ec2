// The info command's two forms on standard output: aligned text for a
// person, a JSON object for a program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hostsim/emulated_host.h"
#include "tools/description.h"

namespace kvtiff::tools {

// Both show the plug-in's answer, the record's stillImage flag, the file's
// Orientation tag (nothing when it has none) and what drawing does with it
// (when the answer is done), and the stored description, if any.

// sequence: the file was imported as a numbered sequence.
void PrintInfoText(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   bool sequence, const std::optional<Description>& d);

// error: the failure's line (the file's name, the result and its meaning),
// empty when done; reason: why the plug-in refused, or empty.
void PrintInfoJson(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   const std::optional<Description>& d, const std::string& error,
                   const std::string& reason);

// The object info --json prints when the plug-in was never asked (no
// module, a name the host can't take): result null, the error and the
// reason the file shows, if any.
void PrintInfoJsonError(const std::string& error, const std::string& reason);

// text as a JSON string: quoted, with '"', '\\' and the control characters
// escaped, and each byte that is not part of valid UTF-8 written as the
// character of its value (\u00XX), so that any name gives valid JSON.
std::string JsonString(std::string_view text);

}  // namespace kvtiff::tools
