/*
 * Turns command-line text and the names in a folder into checked values, and words the reasons
 * when it can't. A pattern passes through ParseInputPattern, and the file-name part it yields is
 * what MatchFrameName and LowestFrameNumber hold against real names. A frame range is first read
 * by ParseFrameRange, with no clip in view, and then set against a clip's length by
 * ResolveFrameRange. NextNumberedPath counts with the plug-in's own AddToNumberedName, and
 * SequenceEndNote builds on it to tell a gap from a roll-over. Numbers in the text are read
 * through ReadWhole, and no state is kept between calls.
 */
#include "session/clip_names.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "host/types.h"
#include "plugin/numbered_names.h"

namespace kvtiff::tools {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool AllDigits(const std::string& s) {
  // An empty string is no number: all_of alone would accept it, and ReadWhole would then read ""
  // as 0.
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// T can't be deduced from the arguments, so each caller names the type it would have returned.
template <typename T>
std::optional<T> Refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

// A decimal number of at most 18 digits, so that it fits a long long.
std::optional<long long> ReadWhole(const std::string& s) {
  // The limit counts characters, so leading zeros use it up too: nineteen digits are refused even
  // when their value is 1.
  if (!AllDigits(s) || s.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A decimal with an optional fraction ("24", "29.97", ".5") as
// numerator / denominator, the denominator a power of ten; at most 18
// digits in all.
struct Decimal {
  long long numerator = 0;
  long long denominator = 1;
};
std::optional<Decimal> ReadDecimal(const std::string& s) {
  const std::size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  // "5." is refused while ".5" passes. A second '.' stays in the fraction and fails the digit test
  // below.
  if (dot != std::string::npos && fraction.empty()) return std::nullopt;
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if ((!whole.empty() && !AllDigits(whole)) || (!fraction.empty() && !AllDigits(fraction))) {
    return std::nullopt;
  }
  // Joining both parts drops the point: "29.97" gives 2997, and two fraction digits make the
  // denominator 100. The 18-digit limit on the joined text also keeps the denominator within
  // 10^18, which a long long holds.
  const std::optional<long long> n = ReadWhole(whole + fraction);
  if (!n) return std::nullopt;
  Decimal d{*n, 1};
  for (std::size_t i = 0; i < fraction.size(); ++i) d.denominator *= 10;
  return d;
}

// The index in name of the '.' that starts its extension: the last one,
// never the first character; npos when there is none.
std::size_t ExtensionDot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

// Orders decimal digit strings by their values, whatever their length.
bool DigitsLess(const std::string& a, const std::string& b) {
  // Leading zeros are skipped, so that a longer remainder is a larger number: "007" against "12"
  // compares "7" with "12". For a string of zeros the search gives npos, which min turns into the
  // size, leaving an empty view that stands for 0.
  const std::size_t za = std::min(a.find_first_not_of('0'), a.size());
  const std::size_t zb = std::min(b.find_first_not_of('0'), b.size());
  const std::string_view va = std::string_view(a).substr(za);
  const std::string_view vb = std::string_view(b).substr(zb);
  if (va.size() != vb.size()) return va.size() < vb.size();
  return va < vb;
}

std::string RangeText(const FrameRange& r) {
  if (r.first && r.last && *r.first == *r.last) return "frame " + std::to_string(*r.first);
  return "frames " + (r.first ? std::to_string(*r.first) : std::string()) + "-" +
         (r.last ? std::to_string(*r.last) : std::string());
}

}  // namespace

std::size_t FileNameStart(const std::string& path, bool windowsNames) {
  // A drive prefix counts only when there is no separator: "C:F1.TIF" starts at 2, but
  // "C:\A\F1.TIF" after its last backslash.
  const std::size_t slash = path.find_last_of(windowsNames ? "/\\" : "/");
  if (slash != std::string::npos) return slash + 1;
  const bool drive = windowsNames && path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

std::optional<InputPattern> ParseInputPattern(const std::string& pattern, std::string* why,
                                              bool windowsNames) {
  std::optional<FramePattern> p = ParseFramePattern(pattern, why);
  if (!p) return std::nullopt;
  // Signs, left alignment, a precision or padding with spaces would give names that the plug-in's
  // count of plain digits does not produce. A width is accepted only with zero padding.
  if (p->leftAlign || p->plusSign || p->spaceSign || p->precision >= 0 ||
      (p->width > 0 && !p->zeroPad)) {
    return Refuse<InputPattern>(why, "a sequence's pattern takes %d or %0Nd (as in CLIP%03d.TIF)");
  }
  // A folder boundary after the number means the number stands in a folder's name: "shot%d/F.TIF"
  // leaves the suffix "/F.TIF", whose file name starts at 1.
  if (FileNameStart(p->suffix, windowsNames) != 0) {
    return Refuse<InputPattern>(why, "the number must be in the file's name, not a folder's");
  }
  // The plug-in counts the digits just before the extension.
  if (p->suffix.empty() || p->suffix[0] != '.' || p->suffix.find('.', 1) != std::string::npos) {
    // A second '.' in the suffix is refused because the count takes the digits before the last
    // one: in CLIP%03d.A.TIF it would look before ".TIF" and find "A".
    return Refuse<InputPattern>(
        why, "the number must come just before the file's extension (as in CLIP%03d.TIF)");
  }
  InputPattern result;
  // For "shots/CLIP%03d.TIF" the prefix is "shots/CLIP" and start is 6, so the folder becomes
  // "shots/" and the prefix "CLIP". The folder must be copied out before the erase.
  const std::size_t start = FileNameStart(p->prefix, windowsNames);
  result.folder = p->prefix.substr(0, start);
  p->prefix.erase(0, start);
  result.name = *p;
  return result;
}

std::optional<long long> MatchFrameName(const FramePattern& pattern, const std::string& fileName) {
  const std::size_t fixed = pattern.prefix.size() + pattern.suffix.size();
  // The length test leaves at least one character for the number and keeps prefix and suffix from
  // overlapping in a short name.
  if (fileName.size() <= fixed || !fileName.starts_with(pattern.prefix) ||
      !fileName.ends_with(pattern.suffix)) {
    return std::nullopt;
  }
  const std::optional<long long> n =
      ReadWhole(fileName.substr(pattern.prefix.size(), fileName.size() - fixed));
  // Writing the number back must give the same name. With %03d, "CLIP7.TIF" reads as 7 but would
  // be written "CLIP007.TIF", so it is no match.
  if (!n || FrameName(pattern, *n) != fileName) return std::nullopt;
  return n;
}

std::optional<long long> LowestFrameNumber(const FramePattern& pattern,
                                           const std::vector<std::string>& fileNames) {
  std::optional<long long> lowest;
  for (const std::string& name : fileNames) {
    const std::optional<long long> n = MatchFrameName(pattern, name);
    if (n && (!lowest || *n < *lowest)) lowest = n;
  }
  return lowest;
}

std::optional<std::string> NextNumberedPath(const std::string& path) {
  // The addition works in place at the same width, so it runs on a copy and the caller's path
  // stays as it was.
  std::string next = path;
  if (!AddToNumberedName(next.data() + FileNameStart(next), 1)) return std::nullopt;
  return next;
}

std::string SequenceEndNote(const std::string& lastPath, const std::vector<std::string>& fileNames,
                            std::size_t hostNameLength) {
  const std::string name = lastPath.substr(FileNameStart(lastPath));
  const std::size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) return "";
  // Walks back from the '.' to the start of the digit run: in CLIP009.TIF dot is 7 and digits ends
  // at 4, which splits the name into "CLIP", "009" and ".TIF".
  std::size_t digits = dot;
  while (digits > 0 && IsDigit(name[digits - 1])) --digits;
  if (digits == dot) return "";
  const std::string prefix = name.substr(0, digits);
  const std::string suffix = name.substr(dot);
  const std::string last = name.substr(digits, dot - digits);
  std::optional<std::string> later;  // the lowest later number's digits
  std::string laterName;
  for (const std::string& candidate : fileNames) {
    if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
        !candidate.ends_with(suffix)) {
      continue;
    }
    const std::string number =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    // Compared by value and at any width, so that CLIP10.TIF counts as later than CLIP9.TIF; the
    // roll-over message depends on this.
    if (!AllDigits(number) || !DigitsLess(last, number)) continue;
    if (!later || DigitsLess(number, *later) || (number == *later && candidate < laterName)) {
      later = number;
      laterName = candidate;
    }
  }
  if (!later) return "";
  const std::optional<std::string> next = NextNumberedPath(name);
  if (next && std::find(fileNames.begin(), fileNames.end(), *next) != fileNames.end()) {
    // The next number is there: the count looked for it and did not find it.
    if (hostNameLength > kMaxCountedName) {
      // The next name is exactly as long as the last, since the count keeps its width, so the last
      // file's host length serves for both.
      return "the sequence ends at " + name + ": " + *next +
             " is there, but the plug-in counts files by names of at most " +
             std::to_string(kMaxCountedName) + " characters, and its name on the host has " +
             std::to_string(hostNameLength);
    }
    return "the sequence ends at " + name + ": " + *next +
           " is there, but is no file the plug-in can open (a folder, say, or one it may not "
           "read)";
  }
  // The next name can be formed but is not in the folder, so this is a gap before laterName.
  if (next) {
    return "the sequence ends at " + name + ": " + *next + " is missing, though " + laterName +
           " is there";
  }
  // Here the digits are all nines, the one case in which the count of a numbered name fails.
  return "the sequence ends at " + name + ": the count keeps its " + std::to_string(last.size()) +
         (last.size() == 1 ? " digit" : " digits") + " and does not go on to " + laterName;
}

// Ties kLastHostFrame to kTimeUnitsPerFrame: changing one without the other stops the build.
static_assert(static_cast<std::int64_t>(kLastHostFrame) * kTimeUnitsPerFrame <=
                  std::numeric_limits<std::int32_t>::max() &&
              static_cast<std::int64_t>(kLastHostFrame + 1) * kTimeUnitsPerFrame >
                  std::numeric_limits<std::int32_t>::max());

std::optional<std::int32_t> FrameTime(std::int64_t frame) {
  // Checking the range before multiplying is what makes the narrowing cast below lossless.
  if (frame < 0 || frame > kLastHostFrame) return std::nullopt;
  return static_cast<std::int32_t>(frame * kTimeUnitsPerFrame);
}

std::optional<FrameRange> ParseFrameRange(const std::string& text, std::string* why) {
  const std::string form = "--frames takes A-B, A-, -B or N (frame numbers from 0), not " + text;
  // Set by number() and read by refuse(), so that a well-formed number that is too large gets its
  // own message. One of more than 18 digits is not read at all and gets the general form.
  bool beyond = false;
  const auto number = [&](const std::string& s) -> std::optional<std::int32_t> {
    const std::optional<long long> n = ReadWhole(s);
    if (n && *n > kLastHostFrame) beyond = true;
    if (!n || *n > kLastHostFrame) return std::nullopt;
    return static_cast<std::int32_t>(*n);
  };
  const auto refuse = [&] {
    return Refuse<FrameRange>(
        why, beyond ? "--frames " + text + ": the host's time names frames 0-" +
                          std::to_string(kLastHostFrame) + " only (600 ticks a frame in 32 bits)"
                    : form);
  };
  FrameRange range;
  // Splits at the first '-', so "-5" is an open start with last frame 5, never a negative number,
  // and "1-2-3" fails because "2-3" is not all digits.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    range.first = number(text);
    if (!range.first) return refuse();
    range.last = range.first;
    return range;
  }
  const std::string a = text.substr(0, dash);
  const std::string b = text.substr(dash + 1);
  if (a.empty() && b.empty()) return Refuse<FrameRange>(why, form);
  // The assignment inside the condition stores the end and tests it in one go; an empty side is
  // skipped and stays unset.
  if (!a.empty() && !(range.first = number(a))) return refuse();
  if (!b.empty() && !(range.last = number(b))) return refuse();
  if (range.first && range.last && *range.first > *range.last) {
    return Refuse<FrameRange>(why, "--frames " + text + " runs backwards");
  }
  return range;
}

std::string ClipFramesText(std::int32_t frameCount, long long base) {
  if (frameCount <= 1) return "frame " + std::to_string(base) + " only";
  return "frames " + std::to_string(base) + "-" + std::to_string(base + frameCount - 1);
}

std::optional<FrameSpan> ResolveFrameRange(const FrameRange& range, std::int32_t frameCount,
                                           std::string* why, long long base) {
  // Turns the caller's numbers into clip indexes from 0: with base 7, frames 10-12 become 3-5. An
  // open end takes the clip's own first or last index.
  const long long first = range.first ? *range.first - base : 0;
  const long long last = range.last ? *range.last - base : frameCount - 1;
  if (frameCount < 1 || first < 0 || last < 0 || first >= frameCount || last >= frameCount) {
    return Refuse<FrameSpan>(
        why, RangeText(range) + ": the clip has " + ClipFramesText(frameCount, base));
  }
  return FrameSpan{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
}

long long OutputNumber(std::int32_t frame, std::int32_t firstExported,
                       std::optional<long long> outputStart) {
  // Exporting from frame 10 with outputStart 1 gives frame 12 the number 3; without outputStart it
  // stays 12. The sum is done in 64 bits, so a large start does not wrap.
  return outputStart.value_or(firstExported) + (static_cast<long long>(frame) - firstExported);
}

bool ParseFrameRate(const std::string& text, FrameRate* rate) {
  long long numerator = 0;
  long long denominator = 1;
  const std::size_t slash = text.find_first_of("/:");
  if (slash == std::string::npos) {
    const std::optional<Decimal> d = ReadDecimal(text);
    if (!d) return false;
    numerator = d->numerator;
    denominator = d->denominator;
  } else {
    // Both sides of a ratio must be whole numbers: "30000/1001" passes, "24.5/1" does not.
    const std::optional<long long> n = ReadWhole(text.substr(0, slash));
    const std::optional<long long> m = ReadWhole(text.substr(slash + 1));
    if (!n || !m) return false;
    numerator = *n;
    denominator = *m;
  }
  // Zero is refused before the division by g, which is therefore at least 1.
  if (numerator < 1 || denominator < 1) return false;
  const long long g = std::gcd(numerator, denominator);
  numerator /= g;
  denominator /= g;
  constexpr long long kMax = std::numeric_limits<int>::max();
  // Tested after reducing, so that long spellings of small rates pass: "24.000000000" is
  // 24000000000/1000000000 until it becomes 24/1. *rate is written only on success.
  if (numerator > kMax || denominator > kMax) return false;
  rate->numerator = static_cast<int>(numerator);
  rate->denominator = static_cast<int>(denominator);
  return true;
}

std::optional<std::int32_t> ParseClipTime(const std::string& text, FrameRate rate,
                                          std::string* why) {
  const std::string form =
      "--time takes host ticks (600 a frame) or seconds with an s (2.5s), 0 or more, not " + text;
  constexpr long long kMaxTime = std::numeric_limits<std::int32_t>::max();
  const std::string beyond = "time " + text + " lies beyond the host's time";
  if (text.ends_with('s')) {
    const std::optional<Decimal> seconds = ReadDecimal(text.substr(0, text.size() - 1));
    if (!seconds) return Refuse<std::int32_t>(why, form);
    // frame = floor(seconds x rate), exactly; a product that overflows is
    // far beyond any time the host has.
    long long scaled = 0;
    long long divisor = 0;
    if (__builtin_mul_overflow(seconds->numerator, static_cast<long long>(rate.numerator),
                               &scaled) ||
        __builtin_mul_overflow(seconds->denominator, static_cast<long long>(rate.denominator),
                               &divisor)) {
      return Refuse<std::int32_t>(why, beyond);
    }
    // "2.5s" at 24/1 gives 25 x 24 = 600 over 10, frame 60, which is 36000 ticks. The rate's
    // denominator must not be 0; ParseFrameRate gives only positive ones.
    const long long frame = scaled / divisor;
    if (frame > kMaxTime / kTimeUnitsPerFrame) return Refuse<std::int32_t>(why, beyond);
    return static_cast<std::int32_t>(frame * kTimeUnitsPerFrame);
  }
  // Plain ticks are kept as given, not rounded to the start of a frame: 1250 stays 1250. A minus
  // sign fails the digit test, so a negative time gets the general form.
  const std::optional<long long> ticks = ReadWhole(text);
  if (!ticks) return Refuse<std::int32_t>(why, form);
  if (*ticks > kMaxTime) return Refuse<std::int32_t>(why, beyond);
  return static_cast<std::int32_t>(*ticks);
}

}  // namespace kvtiff::tools
