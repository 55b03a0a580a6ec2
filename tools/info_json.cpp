/*
 * Prints the plug-in's answer about a file as one JSON object, written piece by piece with printf.
 * The result decides the shape: after a failure, the members the call did not fill are null and
 * the description is too. The pieces carry their own commas and braces, so their order is part of
 * the format.
 */
#include <cstdio>

#include "host/types.h"
#include "tools/info_output.h"
#include "tools/orientation.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {

void PrintInfoJson(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   const std::optional<Description>& d, const std::string& reason) {
  const bool done = info.result == kResultDone;
  std::printf("{\n  \"result\": %d,\n", info.result);
  std::printf("  \"reason\": %s,\n", ReasonJson(reason).c_str());
  std::printf("  \"bounds\": [%d, %d, %d, %d],\n", info.bounds.left, info.bounds.top,
              info.bounds.right, info.bounds.bottom);
  // What a failed call did not write is shown as null rather than as the
  // block's leftover bytes.
  if (done) {
    std::printf("  \"depth\": %d,\n  \"duration\": %d,\n", info.depth, info.duration);
  } else {
    std::printf("  \"depth\": null,\n  \"duration\": null,\n");
  }
  std::printf("  \"readFromFile\": %d,\n", info.readFromFile);
  if (done) {
    // The temporary strings behind c_str() live until the end of the whole printf statement, so
    // the pointers hold for the call.
    std::printf("  \"stillImage\": %d,\n", stillImage);
    // The tag as the file gives it, and the turn drawing applies.
    std::printf("  \"orientation\": {\"tag\": %s, \"applied\": %d, \"meaning\": %s},\n",
                orientation ? std::to_string(*orientation).c_str() : "null",
                EffectiveOrientation(orientation),
                ReasonJson(OrientationMeaning(EffectiveOrientation(orientation))).c_str());
  } else {
    std::printf("  \"stillImage\": null,\n  \"orientation\": null,\n");
  }
  // This piece closes the outer object, so nothing may be printed after it.
  if (!done || !d) {
    std::printf("  \"description\": null\n}\n");
    return;
  }
  std::printf("  \"description\": {\n");
  for (const auto& [name, value] : DescriptionFields(*d)) {
    // Each line can end in a comma because the strips list always follows as the last member.
    std::printf("    \"%s\": %ld,\n", name, value);
  }
  if (d->photometric == 3) {
    for (int c = 0; c < 3; ++c) {
      std::printf("    \"%s\": [", kMapNames[c]);
      for (int i = 0; i < 256; ++i) std::printf(i == 0 ? "%d" : ", %d", d->maps[c][i]);
      std::printf("],\n");
    }
  }
  std::printf("    \"strips\": [");
  for (std::size_t i = 0; i < d->strips.size(); ++i) {
    std::printf("%s\n      {\"byteCount\": %d, \"offset\": %d}", i == 0 ? "" : ",",
                d->strips[i].byteCount, d->strips[i].offset);
  }
  // An empty list closes on its own line as []; otherwise the bracket goes below the last strip.
  // Both strings serve as the format, so neither may hold a percent sign.
  std::printf(d->strips.empty() ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n");
}

}  // namespace kvtiff::tools
