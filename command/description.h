// The description the plug-in stores in an import's record, copied out of
// the emulated host for the info command to show.
#pragma once

#include <cstdint>
#include <optional>

#include "host/tiff_info_values.h"
#include "hostsim/emulated_host.h"

namespace kvtiff::tools {

// The record's fields, colour maps and strips, as host/tiff_info.h lists
// them.
using Description = TiffInfoValues;

// The description stored for import id, or nullopt when it has none.
std::optional<Description> StoredDescription(hostsim::EmulatedHost& host, std::int16_t id);

inline constexpr const char* kMapNames[3] = {"redMap", "greenMap", "blueMap"};

}  // namespace kvtiff::tools
