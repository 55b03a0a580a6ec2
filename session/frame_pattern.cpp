#include "session/frame_pattern.h"

#include <cstring>

namespace kvtiff::tools {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<FramePattern> Refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

// Reads a decimal number of at most kMaxPatternWidth at p[*i].
bool ReadNumber(const std::string& p, std::size_t* i, int* value) {
  *value = 0;
  while (*i < p.size() && IsDigit(p[*i])) {
    *value = *value * 10 + (p[*i] - '0');
    if (*value > kMaxPatternWidth) return false;
    ++*i;
  }
  return true;
}

}  // namespace

std::optional<FramePattern> ParseFramePattern(const std::string& p, std::string* why) {
  FramePattern result;
  bool converted = false;
  std::string* text = &result.prefix;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') {
      text->push_back(p[i]);
      continue;
    }
    ++i;
    if (i < p.size() && p[i] == '%') {
      text->push_back('%');
      continue;
    }
    if (converted) return Refuse(why, "the pattern has more than one conversion");
    for (; i < p.size() && std::strchr("-0+ ", p[i]) != nullptr && p[i] != '\0'; ++i) {
      result.leftAlign |= p[i] == '-';
      result.zeroPad |= p[i] == '0';
      result.plusSign |= p[i] == '+';
      result.spaceSign |= p[i] == ' ';
    }
    if (!ReadNumber(p, &i, &result.width)) return Refuse(why, "the pattern's width is too large");
    if (i < p.size() && p[i] == '.') {
      ++i;
      if (!ReadNumber(p, &i, &result.precision)) {
        return Refuse(why, "the pattern's precision is too large");
      }
    }
    if (i >= p.size() || (p[i] != 'd' && p[i] != 'i' && p[i] != 'u')) {
      return Refuse(why,
                    "the pattern's conversion must be %d, %i or %u, with flags from \"-0+ \", "
                    "a width and a precision");
    }
    converted = true;
    text = &result.suffix;
  }
  if (!converted) return Refuse(why, "the pattern has no %d conversion for the frame number");
  return result;
}

std::string FrameName(const FramePattern& f, long long n) {
  const unsigned long long magnitude =
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  std::string digits = std::to_string(magnitude);
  if (f.precision == 0 && magnitude == 0) digits.clear();
  if (f.precision > 0 && digits.size() < static_cast<std::size_t>(f.precision)) {
    digits.insert(0, static_cast<std::size_t>(f.precision) - digits.size(), '0');
  }
  const std::string sign = n < 0 ? "-" : f.plusSign ? "+" : f.spaceSign ? " " : "";
  std::string body = sign + digits;
  const std::size_t width = static_cast<std::size_t>(f.width);
  if (body.size() < width) {
    const std::size_t pad = width - body.size();
    if (f.leftAlign) {
      body.append(pad, ' ');
    } else if (f.zeroPad && f.precision < 0) {
      body.insert(sign.size(), pad, '0');
    } else {
      body.insert(0, pad, ' ');
    }
  }
  return f.prefix + body + f.suffix;
}

}  // namespace kvtiff::tools
