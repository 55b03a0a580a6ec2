/*
 * Looks an output up in kSinkFormats, where the first matching row wins, and joins the picture
 * endings for messages.
 */
#include "outputs/frame_sink.h"

#include <strings.h>
#include <cstring>

namespace kvtiff::tools {

const SinkFormat* SinkForOutput(const std::string& output) {
  for (const SinkFormat& format : kSinkFormats) {
    // The plain stream's suffix is nullptr, so it is matched by "-" and never reaches strlen.
    if (format.stream && !format.video
            ? output == "-"
            : output.size() >= std::strlen(format.suffix) &&
                  ::strcasecmp(output.c_str() + output.size() - std::strlen(format.suffix),
                               format.suffix) == 0) {
      return &format;
    }
  }
  return nullptr;
}

std::string PictureSuffixes() {
  std::string list;
  std::size_t left = 0;
  for (const SinkFormat& format : kSinkFormats) left += format.stream ? 0 : 1;
  for (const SinkFormat& format : kSinkFormats) {
    if (format.stream) continue;
    list += format.suffix;
    --left;
    // left now counts the endings still to come, so " or " goes before the last one.
    if (left > 0) list += left == 1 ? " or " : ", ";
  }
  return list;
}

}  // namespace kvtiff::tools
