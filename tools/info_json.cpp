#include <cstdio>

#include "host/types.h"
#include "tools/info_output.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {
namespace {

// Any text as a JSON string.
std::string JsonString(const std::string& text) {
  return text.empty() ? "\"\"" : ReasonJson(text);
}

}  // namespace

void PrintInfoJson(const hostsim::ImageInfo& info, int stillImage, const ClipFacts& clip,
                   const std::optional<Description>& d, const std::string& reason) {
  const bool done = info.result == kResultDone;
  std::printf("{\n  \"file\": %s,\n", JsonString(clip.file).c_str());
  std::printf("  \"result\": %d,\n", info.result);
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
    std::printf("  \"stillImage\": %d,\n", stillImage);
    std::printf("  \"frames\": %d,\n", clip.frames);
    std::printf("  \"fps\": %.17g,\n",
                static_cast<double>(clip.rate.numerator) / clip.rate.denominator);
    if (info.duration == kStillDuration) {
      std::printf("  \"duration_seconds\": null,\n");
    } else {
      std::printf("  \"duration_seconds\": %.17g,\n",
                  static_cast<double>(clip.frames) * clip.rate.denominator / clip.rate.numerator);
    }
    std::printf("  \"files\": {\"first\": %s, \"last\": %s, \"count\": %d},\n",
                JsonString(clip.firstFile).c_str(), JsonString(clip.lastFile).c_str(),
                info.duration == kStillDuration ? 1 : clip.frames);
  } else {
    std::printf("  \"stillImage\": null,\n");
    std::printf("  \"frames\": null,\n  \"fps\": null,\n  \"duration_seconds\": null,\n");
    std::printf("  \"files\": null,\n");
  }
  if (!done || !d) {
    std::printf("  \"description\": null\n}\n");
    return;
  }
  std::printf("  \"description\": {\n");
  for (const auto& [name, value] : DescriptionFields(*d)) {
    std::printf("    \"%s\": %ld,\n", name, value);
  }
  // The codes' names, null for a code without one.
  const auto name = [](const char* n) {
    return n == nullptr ? std::string("null") : JsonString(n);
  };
  std::printf("    \"compressionName\": %s,\n",
              name(CompressionName(static_cast<std::uint16_t>(d->compression))).c_str());
  std::printf("    \"predictorName\": %s,\n", name(PredictorName(d->predictor)).c_str());
  std::printf("    \"photometricName\": %s,\n", name(PhotometricName(d->photometric)).c_str());
  std::printf("    \"planarConfigName\": %s,\n", name(PlanarConfigName(d->planarConfig)).c_str());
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
  std::printf(d->strips.empty() ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n");
}

}  // namespace kvtiff::tools
