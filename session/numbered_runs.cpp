/*
 * Splits file names into the text before the number, its digits and the extension, and turns them
 * into printf patterns and runs. The name functions share one splitter and one pattern builder, so
 * a single name, a folder's listing and a list of paths all follow the same idea of a numbered
 * name. The functions keep no state between calls and report a name that doesn't fit by returning
 * nothing or passing over it. Text copied into a pattern has its '%' doubled first, so only the
 * number's own conversion remains active.
 */
#include "session/numbered_runs.h"

#include <algorithm>
#include <map>

namespace kvtiff::tools {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 names, pass
// through as they are.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Without the doubling, a '%' in a folder or file name would be read as a conversion when the
// pattern is expanded: "50%_" becomes "50%%_".
std::string EscapePercent(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

// A numbered name split: the text before the digits, the digits, and the
// extension from its '.'.
struct NameParts {
  std::string prefix;
  std::string digits;
  std::string suffix;
};

// Walks back from the last '.' over the digits, so "shot.0042.exr" gives "shot.", "0042" and
// ".exr". Digits elsewhere in the name stay in the prefix or suffix. A name whose only '.' is its
// first character is refused.
std::optional<NameParts> SplitNumbered(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::size_t start = dot;
  while (start > 0 && IsDigit(name[start - 1])) --start;
  // 18 digits at most, so that the number fits a long long.
  if (start == dot || dot - start > 18) return std::nullopt;
  return NameParts{name.substr(0, start), name.substr(start, dot - start), name.substr(dot)};
}

// A width of 1 gives a plain %d, which also takes longer numbers; callers pass 1 to get a pattern
// that isn't tied to a width.
std::string PatternOf(const NameParts& parts, int width) {
  return EscapePercent(parts.prefix) + (width > 1 ? "%0" + std::to_string(width) + "d" : "%d") +
         EscapePercent(parts.suffix);
}

}  // namespace

std::optional<std::string> ToolPatternToPrintf(const std::string& path) {
  const std::size_t nameStart = path.rfind('/') + 1;  // npos + 1 is 0
  // Marks are looked for in the file name alone; a '#' in a folder's name is copied as ordinary
  // text.
  const std::string name = path.substr(nameStart);
  const std::size_t first = name.find_first_of("#@");
  if (first == std::string::npos) return std::nullopt;
  const char mark = name[first];
  // A run that reaches the end of the name gives npos, which min turns into the name's size. For
  // "shot.####.exr", first is 5 and end is 9, so the width is 4 and the result "shot.%04d.exr".
  const std::size_t end = std::min(name.find_first_not_of(mark, first), name.size());
  if (name.find_first_of("#@", end) != std::string::npos) return std::nullopt;
  const std::size_t width = end - first;
  return EscapePercent(path.substr(0, nameStart + first)) +
         (width > 1 ? "%0" + std::to_string(width) + "d" : std::string("%d")) +
         EscapePercent(name.substr(end));
}

std::optional<NumberedRun> NumberedName(const std::string& name) {
  const std::optional<NameParts> parts = SplitNumbered(name);
  if (!parts) return std::nullopt;
  const long long n = std::stoll(parts->digits);
  return NumberedRun{PatternOf(*parts, static_cast<int>(parts->digits.size())), n, n, 1, name};
}

std::vector<NumberedRun> NumberedRuns(const std::vector<std::string>& names, bool tiffOnly) {
  // By the name around the number, then by the number's width.
  std::map<std::pair<std::string, std::string>, std::map<std::size_t, std::vector<std::string>>>
      groups;
  for (const std::string& name : names) {
    const std::optional<NameParts> parts = SplitNumbered(name);
    if (!parts) continue;
    const std::string extension = Lower(parts->suffix);
    if (tiffOnly && extension != ".tif" && extension != ".tiff") continue;
    // The suffix is kept in its own case here, so "f1.tif" and "f2.TIF" fall into different runs
    // even though both pass the TIFF test.
    groups[{parts->prefix, parts->suffix}][parts->digits.size()].push_back(name);
  }
  std::map<std::string, NumberedRun> runs;
  const auto add = [&](const std::string& pattern, const std::string& name) {
    // Only names that were split when grouped get here, so the result is used without a check.
    const long long n = std::stoll(SplitNumbered(name)->digits);
    NumberedRun& run = runs[pattern];
    // A count of 0 marks an entry just made by the lookup, whose first is still 0 and would
    // otherwise win over every later number.
    if (run.count == 0 || n < run.first) {
      run.first = n;
      run.firstName = name;
    }
    run.last = run.count == 0 ? n : std::max(run.last, n);
    run.pattern = pattern;
    ++run.count;
  };
  for (const auto& [around, byWidth] : groups) {
    const NameParts parts{around.first, "", around.second};
    // Settled over all widths before any pattern is made, as one leading zero anywhere splits the
    // whole group by width: f1, f01 and f100 become %d, %02d and %03d. A lone "0" is not padding.
    bool padded = false;
    for (const auto& [width, members] : byWidth) {
      for (const std::string& m : members)
        padded |= width > 1 && SplitNumbered(m)->digits[0] == '0';
    }
    for (const auto& [width, members] : byWidth) {
      // One width: at that width. Several, none padded: %d, which takes
      // them all (f8, f9, f10). Else a run for each width.
      const int w = byWidth.size() == 1 || padded ? static_cast<int>(width) : 1;
      for (const std::string& m : members) add(PatternOf(parts, w), m);
    }
  }
  std::vector<NumberedRun> list;
  // The map's key order is what gives the list its order by pattern.
  for (auto& entry : runs) list.push_back(entry.second);
  return list;
}

std::optional<NumberedRun> RunOfPaths(const std::vector<std::string>& paths) {
  if (paths.size() < 2) return std::nullopt;
  std::optional<NumberedRun> run;
  std::string folder;
  NameParts first;
  for (const std::string& path : paths) {
    const std::size_t nameStart = path.rfind('/') + 1;  // npos + 1 is 0
    const std::optional<NameParts> parts = SplitNumbered(path.substr(nameStart));
    if (!parts) return std::nullopt;
    const long long n = std::stoll(parts->digits);
    if (!run) {
      folder = path.substr(0, nameStart);
      first = *parts;
      run = NumberedRun{
          EscapePercent(folder) + PatternOf(*parts, static_cast<int>(parts->digits.size())), n, n,
          1, path};
      // The first path only sets what the others are compared with; its number is already in the
      // run.
      continue;
    }
    // The same folder and name, the next number at the same width.
    if (path.substr(0, nameStart) != folder || parts->prefix != first.prefix ||
        parts->suffix != first.suffix || parts->digits.size() != first.digits.size() ||
        n != run->last + 1) {
      return std::nullopt;
    }
    run->last = n;
    ++run->count;
  }
  // Set whenever this is reached, since there are at least two paths and one that doesn't split
  // returns earlier. Widths must match exactly, so f9.tif followed by f10.tif is no run, and a
  // repeated path fails the test for the next number.
  return run;
}

std::string ShellWord(const std::string& text) {
  // Empty text is not plain: it has to come out as '' or the word would vanish from the command
  // line.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
           std::string_view("_./%+,:=@-").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // A single quote can't stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace kvtiff::tools
