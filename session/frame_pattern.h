// Output names for numbered frames, from a printf-style pattern with one
// integer conversion ("frames/frame%04d.png"). The pattern is parsed and the
// name formatted here, never handed to printf, so no pattern can make the
// formatting read arguments that are not there.
#pragma once

#include <optional>
#include <string>

namespace kvtiff::tools {

// A pattern split at its conversion. prefix and suffix are literal text,
// "%%" already turned into '%'.
struct FramePattern {
  std::string prefix;
  std::string suffix;
  bool leftAlign = false;  // '-'
  bool zeroPad = false;    // '0'
  bool plusSign = false;   // '+'
  bool spaceSign = false;  // ' '
  int width = 0;
  int precision = -1;  // -1: none
};

// Widths and precisions above this are refused: they only make names
// longer than any file system takes.
inline constexpr int kMaxPatternWidth = 64;

// Takes a pattern with exactly one conversion of the form
// %[flags][width][.precision]d (or i, u), flags from "-0+ ", width and
// precision decimal, at most kMaxPatternWidth; "%%" stands for '%'. Nothing
// for any other pattern, with the reason in *why (which may be null).
std::optional<FramePattern> ParseFramePattern(const std::string& pattern, std::string* why);

// The name for frame number n, formatted as printf would.
std::string FrameName(const FramePattern& pattern, long long n);

}  // namespace kvtiff::tools
