// Which frames' files the host reads itself: the one decision, and the
// bytes it makes, for a frame's file before the plug-in opens it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/tiff_conversion.h"

namespace kvtiff::tools {

struct FrameConversion {
  enum class Route {
    kAsStored,   // the plug-in reads the file itself (it takes it, or refuses it for a
                 // rule libtiff does not read past either: damage, missing tags)
    kConverted,  // the host serves bytes: the plain file
    kRefused,    // the host would read it, but can't: converted.reason says why
  };
  Route route = Route::kAsStored;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // kConverted
  ConvertedFile converted;                                 // kConverted, kRefused (no file)
};

// Looks at the file at path with the plug-in's own directory scan and, when
// the scan refuses it for a rule libtiff reads past, or takes it but it is
// over request.limit, reads it through libtiff into the plain file (with
// request.checkOnly, only says whether it would: kConverted without bytes).
FrameConversion ConvertFrameFile(const std::string& path, const ConversionRequest& request);

}  // namespace kvtiff::tools
