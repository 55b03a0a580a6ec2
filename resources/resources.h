// The plug-in's four registration resources, carried byte for byte. The
// plug-in's own code never reads them; a host finds them by type name and id
// (FindPluginResource) when it registers the plug-in.
#pragma once

#include <cstdint>
#include <span>

namespace kvtiff {

inline constexpr std::int16_t kResourceId = 1000;

// The bytes of the resource with that type name ("TYPE", "XREF", "XRFF",
// "DRVS") and id, or an empty span when there is none.
[[nodiscard]] std::span<const std::uint8_t> FindResourceBytes(const char* typeName,
                                                              std::int16_t id);

}  // namespace kvtiff
