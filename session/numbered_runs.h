// Numbered files as video tools name and list them, as pure functions of
// text: the '#' and '@' patterns of Blender, Nuke and oiiotool
// ("shot.####.exr"), the numbered runs a folder's names form, the run that
// a shell's expansion of "shots/*.tif" lists, and a name quoted for a
// command line in a hint.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvtiff::tools {

// The printf form of a name whose file name holds one run of '#' or of '@'
// (f####.tif: f%04d.tif; a single one: %d; each '%' made "%%"); nothing for
// a name with no such run, or with more than one.
std::optional<std::string> ToolPatternToPrintf(const std::string& path);

// Files whose names differ only in the digits just before the extension,
// as a pattern for them (a name in its folder: "f%04d.tif", %d when the
// numbers are not padded to one width) and their numbers.
struct NumberedRun {
  std::string pattern;
  long long first = 0;
  long long last = 0;
  std::size_t count = 0;
  std::string firstName;  // the file numbered first
};

// The numbered runs among the names of one folder: those of TIFF files
// (.tif, .tiff in any case) when tiffOnly. Ordered by pattern.
std::vector<NumberedRun> NumberedRuns(const std::vector<std::string>& names, bool tiffOnly);

// The run that paths (what a shell makes of "shots/*.tif") are: all in one
// folder, of one pattern, numbered one after another in the order given.
// Its pattern then includes the folder. Nothing for any other list.
std::optional<NumberedRun> RunOfPaths(const std::vector<std::string>& paths);

// The pattern and number of one numbered file's name (a name in its
// folder): "f0007.tif" is f%04d.tif and 7. Nothing for a name with no
// digits just before its extension.
std::optional<NumberedRun> NumberedName(const std::string& name);

// text as one word of a shell's command line: as it stands when it holds
// only characters no shell acts on, else in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace kvtiff::tools
