// The info command's two forms on standard output: aligned text for a
// person, a JSON object for a program.
#pragma once

#include <optional>
#include <string>

#include "hostsim/emulated_host.h"
#include "tools/description.h"

namespace kvtiff::tools {

// Both show the plug-in's answer, the record's stillImage flag, the file's
// Orientation tag (nothing when it has none) and what drawing does with it
// (when the answer is done), and the stored description, if any.

// sequence: the file was imported as a numbered sequence.
void PrintInfoText(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   bool sequence, const std::optional<Description>& d);

// reason: why the plug-in refused, or empty.
void PrintInfoJson(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   const std::optional<Description>& d, const std::string& reason);

}  // namespace kvtiff::tools
