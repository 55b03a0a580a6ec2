// The info command's two forms on standard output: text for a person, a
// JSON object for a program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/description.h"
#include "hostsim/emulated_host.h"
#include "outputs/yuv4mpeg.h"

namespace kvtiff::tools {

// What the command knows about the clip beside the plug-in's answer.
struct ClipFacts {
  std::string file;       // the file imported
  bool sequence = false;  // imported as a numbered sequence
  std::int32_t frames = 0;
  std::string firstFile, lastFile;  // the files of the first and last frame
  // A sequence's first number on the files (shot.1001.tif: 1001), which
  // --numbers file counts by.
  std::optional<long long> firstNumber;
  FrameRate rate;       // the frame rate assumed
  bool strips = false;  // --strips: the strip table and colour maps too
  // The file's Orientation tag (nothing when it has none), which drawing
  // applies.
  std::optional<int> orientation;
  // What the host did to hand the file to the plug-in, when it read the
  // file itself ("Deflate, 16-bit -> 8-bit strips"); empty when the plug-in
  // read it as stored.
  std::string hostReading;
  // Of a sequence, the files after the first that won't draw, each with why
  // (the frame-file check export runs first).
  struct Undrawable {
    std::string file;
    std::string reason;
  };
  std::vector<Undrawable> undrawable;
};

// Names for the description's codes; nullptr for a code without one.
const char* CompressionName(int code);
const char* PhotometricName(int code);
const char* PredictorName(int code);
const char* PlanarConfigName(int code);

// Both show the plug-in's answer, the record's stillImage flag and the
// file's Orientation with what drawing does with it (when the answer is
// done), and the stored description, if any.
void PrintInfoText(const hostsim::ImageInfo& info, int stillImage, const ClipFacts& clip,
                   const std::optional<Description>& d);

// info: the plug-in's answer, or null when it was never asked (no module, a
// name the host can't take, a pattern no file has), when every field of
// the answer is null. error: the failure's line (the file's name and why),
// empty when done; reason: why, without the name, or empty. Every answer
// has the same fields.
void PrintInfoJson(const hostsim::ImageInfo* info, int stillImage, const ClipFacts& clip,
                   const std::optional<Description>& d, const std::string& error,
                   const std::string& reason);

// text as a JSON string: quoted, with '"', '\\' and the control characters
// escaped, valid UTF-8 as it stands, and each byte that is not part of
// valid UTF-8 written as the lone surrogate U+DC00 plus its value
// (\uDC80 to \uDCFF), so that any name gives valid JSON and no two names
// give the same string.
std::string JsonString(std::string_view text);

}  // namespace kvtiff::tools
