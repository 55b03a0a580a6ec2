/*
 * Prints the plug-in's answer about a file as aligned lines of label and value, then the stored
 * description when there is one. Values the call fills only on success are left out after a
 * failure, not shown as null.
 */
#include <cstdio>

#include "host/types.h"
#include "tools/info_output.h"
#include "tools/messages.h"
#include "tools/orientation.h"

namespace kvtiff::tools {

void PrintInfoText(const hostsim::ImageInfo& info, int stillImage, std::optional<int> orientation,
                   bool sequence, const std::optional<Description>& d) {
  const bool done = info.result == kResultDone;
  std::printf("result         %d (%s)\n", info.result, ResultMeaning(info.result));
  std::printf("bounds         %d %d %d %d\n", info.bounds.left, info.bounds.top, info.bounds.right,
              info.bounds.bottom);
  if (done) {
    std::printf("depth          %d\n", info.depth);
    if (info.duration == kStillDuration) {
      std::printf("duration       %d (a still image)\n", info.duration);
    } else if (sequence) {
      // At 600 time units a frame, a duration of 7200 shows as 12 frames.
      std::printf("duration       %d (%d frames)\n", info.duration,
                  info.duration / kTimeUnitsPerFrame);
    } else {
      std::printf("duration       %d\n", info.duration);
    }
  }
  std::printf("readFromFile   %d\n", info.readFromFile);
  if (done) {
    std::printf("stillImage     %d\n", stillImage);
    // The number is the tag as the file holds it; a file without one is described as drawn the way
    // it is stored.
    if (orientation) {
      std::printf("orientation    %d (%s)\n", *orientation,
                  OrientationMeaning(*orientation).c_str());
    } else {
      std::printf("orientation    none (%s)\n", OrientationMeaning(kOrientationAsStored).c_str());
    }
  }
  if (!done || !d) return;
  std::printf("description\n");
  ForEachField(*d, [](const tiff_info::Field& field, long value) {
    // The name's 16 columns match "strip " plus the 10 of the index below, so the two kinds of
    // line align.
    std::printf("  %-16s %ld\n", field.name, value);
  });
  for (std::size_t i = 0; i < d->strips.size(); ++i) {
    std::printf("  strip %-10zu byteCount %-10d offset %d\n", i, d->strips[i].byteCount,
                d->strips[i].offset);
  }
  if (d->photometric == 3) {
    for (int c = 0; c < 3; ++c) {
      std::printf("  %s", kMapNames[c]);
      for (int i = 0; i < 256; ++i) {
        // Breaks before every 16th value, the first included, which ends the map's name line and
        // gives 16 rows of 16.
        if (i % 16 == 0) std::printf("\n   ");
        std::printf(" %3d", d->maps[c][i]);
      }
      std::printf("\n");
    }
  }
}

}  // namespace kvtiff::tools
