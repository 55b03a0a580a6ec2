#include "outputs/frame_sink.h"

#include <strings.h>
#include <cstring>

namespace kvtiff::tools {

const SinkFormat* SinkForOutput(const std::string& output) {
  for (const SinkFormat& format : kSinkFormats) {
    if (format.stream
            ? output == "-"
            : output.size() >= std::strlen(format.suffix) &&
                  ::strcasecmp(output.c_str() + output.size() - std::strlen(format.suffix),
                               format.suffix) == 0) {
      return &format;
    }
  }
  return nullptr;
}

}  // namespace kvtiff::tools
