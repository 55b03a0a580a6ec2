/*
 * Prints the info answer as one JSON object, written to standard output piece by piece. The
 * top-level keys and their order are the same whether the call was done, failed or never made;
 * what isn't known is null, so a program can read each key without testing for it. File names and
 * messages go through JsonString, which relies on Utf8Length to tell valid sequences from stray
 * bytes. Nothing is flushed here, so output may still be buffered on return.
 */
#include <cstdio>

#include "command/info_output.h"
#include "host/types.h"
#include "outputs/orientation.h"

namespace kvtiff::tools {
namespace {

// The length of the valid UTF-8 sequence at s[0], or 0 when s[0] starts
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(std::string_view s) {
  // The cast matters where char is signed: 0xC3 would otherwise be negative and fail the range
  // tests. s must not be empty, as byte(0) is read at once.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b < 0x80) return 1;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
  // none of them is accepted as a first byte.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    // Only the second byte's range narrows: E0 80 would be overlong, and ED A0 would begin the
    // surrogate U+D800.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so that a sequence cut off by the end of the text isn't read past
  // it.
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? "null" : JsonString(text);
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8Length(text.substr(i));
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      // A byte that is no part of UTF-8 is U+DC00 plus its value, a lone
      // surrogate that no valid UTF-8 gives, so that every name has a form
      // of its own (as Python's "surrogateescape" reads it back).
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", n == 0 ? 0xDC00 + c : c);
      quoted += escaped;
    } else {
      quoted.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
  return quoted + "\"";
}

void PrintInfoJson(const hostsim::ImageInfo* asked, int stillImage, const ClipFacts& clip,
                   const std::optional<Description>& d, const std::string& error,
                   const std::string& reason) {
  // Without an answer a default block stands here, but none of it is printed: each use below is
  // behind asked or done.
  const hostsim::ImageInfo info = asked != nullptr ? *asked : hostsim::ImageInfo{};
  const bool done = asked != nullptr && info.result == kResultDone;
  std::printf("{\n  \"file\": %s,\n", JsonString(clip.file).c_str());
  if (asked != nullptr) {
    std::printf("  \"result\": %d,\n", info.result);
  } else {
    std::printf("  \"result\": null,\n");
  }
  std::printf("  \"error\": %s,\n", JsonOrNull(error).c_str());
  std::printf("  \"reason\": %s,\n", JsonOrNull(reason).c_str());
  if (asked != nullptr) {
    std::printf("  \"bounds\": [%d, %d, %d, %d],\n", info.bounds.left, info.bounds.top,
                info.bounds.right, info.bounds.bottom);
  } else {
    std::printf("  \"bounds\": null,\n");
  }
  // What a failed call did not write is shown as null rather than as the
  // block's leftover bytes.
  if (done) {
    std::printf("  \"depth\": %d,\n  \"duration\": %d,\n", info.depth, info.duration);
  } else {
    std::printf("  \"depth\": null,\n  \"duration\": null,\n");
  }
  if (asked != nullptr) {
    std::printf("  \"readFromFile\": %d,\n", info.readFromFile);
  } else {
    std::printf("  \"readFromFile\": null,\n");
  }
  if (done) {
    std::printf("  \"stillImage\": %d,\n", stillImage);
    // The tag as the file gives it, and the turn drawing applies.
    const int applied = EffectiveOrientation(clip.orientation);
    std::printf("  \"orientation\": {\"tag\": %s, \"applied\": %d, \"meaning\": %s},\n",
                clip.orientation ? std::to_string(*clip.orientation).c_str() : "null", applied,
                JsonString(OrientationMeaning(applied)).c_str());
    std::printf("  \"hostReading\": %s,\n", JsonOrNull(clip.hostReading).c_str());
    std::printf("  \"undrawable\": [");
    for (std::size_t i = 0; i < clip.undrawable.size(); ++i) {
      std::printf("%s{\"file\": %s, \"reason\": %s}", i == 0 ? "" : ", ",
                  JsonString(clip.undrawable[i].file).c_str(),
                  JsonString(clip.undrawable[i].reason).c_str());
    }
    std::printf("],\n");
    std::printf("  \"frames\": %d,\n", clip.frames);
    // 17 significant digits are enough to read back the same double, as a rate such as 24000/1001
    // needs.
    std::printf("  \"fps\": %.17g,\n",
                static_cast<double>(clip.rate.numerator) / clip.rate.denominator);
    if (info.duration == kStillDuration) {
      std::printf("  \"duration_seconds\": null,\n");
    } else {
      // 48 frames at 24/1 last 2 seconds. The cast comes before the product, which is thus
      // computed as a double and can't overflow an integer.
      std::printf("  \"duration_seconds\": %.17g,\n",
                  static_cast<double>(clip.frames) * clip.rate.denominator / clip.rate.numerator);
    }
    if (clip.firstNumber) {
      // Both ranges include their last frame: 48 frames from file number 1001 give [0, 47] and
      // [1001, 1048].
      std::printf("  \"numbers\": {\"clip\": [0, %d], \"file\": [%lld, %lld]},\n", clip.frames - 1,
                  *clip.firstNumber, *clip.firstNumber + clip.frames - 1);
    } else {
      std::printf("  \"numbers\": null,\n");
    }
    std::printf("  \"files\": {\"first\": %s, \"last\": %s, \"count\": %d},\n",
                JsonString(clip.firstFile).c_str(), JsonString(clip.lastFile).c_str(),
                info.duration == kStillDuration ? 1 : clip.frames);
  } else {
    std::printf("  \"stillImage\": null,\n  \"orientation\": null,\n");
    std::printf("  \"hostReading\": null,\n  \"undrawable\": null,\n");
    std::printf("  \"frames\": null,\n  \"fps\": null,\n  \"duration_seconds\": null,\n");
    std::printf("  \"numbers\": null,\n  \"files\": null,\n");
  }
  if (!done || !d) {
    std::printf("  \"description\": null\n}\n");
    return;
  }
  std::printf("  \"description\": {\n");
  // Each field can end with a comma because compressionName is printed after them in any case.
  ForEachField(*d, [](const tiff_info::Field& field, long value) {
    std::printf("    \"%s\": %ld,\n", field.name, value);
  });
  // The codes' names, null for a code without one.
  const auto name = [](const char* n) {
    return n == nullptr ? std::string("null") : JsonString(n);
  };
  std::printf("    \"compressionName\": %s,\n",
              name(CompressionName(static_cast<std::uint16_t>(d->compression))).c_str());
  std::printf("    \"predictorName\": %s,\n", name(PredictorName(d->predictor)).c_str());
  std::printf("    \"photometricName\": %s,\n", name(PhotometricName(d->photometric)).c_str());
  std::printf("    \"planarConfigName\": %s,\n", name(PlanarConfigName(d->planarConfig)).c_str());
  // Photometric 3 is palette colour in TIFF, the one case in which the colour maps are printed.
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
  // With no strips the list closes at once as [], otherwise on a new line after the last entry.
  std::printf(d->strips.empty() ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n");
}

}  // namespace kvtiff::tools
