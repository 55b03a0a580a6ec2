/*
 * Turns what the user typed for a clip into one name or printf pattern in options->file, and words
 * the hints about numbered files nearby. TakeClipOperands fills that field from the operand list;
 * TakeToolNames reads it and may replace it with a pattern. The hints list the file's or pattern's
 * folder and group its names into runs. Patterns built from such a listing go through WithFolder,
 * so that a '%' in a folder's name isn't read as a conversion.
 */
#include "command/operands.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "command/messages.h"
#include "host/types.h"
#include "session/host_session.h"
#include "session/numbered_runs.h"
#include "system/system_io.h"

namespace kvtiff::tools {
namespace {

// The folder part of path, "" or ending in '/'.
std::string FolderPart(const std::string& path) {
  // Keeps the slash, so that folder and name joined give the path again: shots/a.tif gives shots/,
  // and a.tif gives an empty string.
  return path.substr(0, path.rfind('/') + 1);  // npos + 1 is 0
}

// A pattern escaped for its folder: a '%' in the folder's name is "%%".
std::string WithFolder(const std::string& folder, const std::string& pattern) {
  std::string escaped;
  // Only the folder is escaped, as the pattern's own '%' must keep its meaning: 50%/ and
  // CLIP%03d.TIF give 50%%/CLIP%03d.TIF.
  for (char c : folder) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped + pattern;
}

}  // namespace

int TakeClipOperands(const std::vector<std::string>& operands, const std::string& commandName,
                     Options* options) {
  // Taken unexamined, even a folder or a '#' name: those are left to TakeToolNames.
  if (operands.size() == 1) {
    options->file = operands[0];
    return -1;
  }
  if (const std::optional<NumberedRun> run = RunOfPaths(operands)) {
    options->file = run->pattern;
    // A start number that is already set wins over the run's first.
    if (!options->startNumber) options->startNumber = run->first;
    Note(std::to_string(run->count) + " files given, one numbered run: taken as the sequence " +
         run->pattern + " from " + run->firstName + " (the pattern names it in one word: " +
         commandName + " " + ShellWord(run->pattern) + ")");
    return -1;
  }
  std::string example = "'CLIP%03d.TIF'";
  if (!operands.empty()) {
    // The folder is cut off first, so that digits in its name can't be taken for the frame number.
    if (const std::optional<NumberedRun> first =
            NumberedName(operands[0].substr(FolderPart(operands[0]).size()))) {
      example = ShellWord(WithFolder(FolderPart(operands[0]), first->pattern));
    }
  }
  return UsageError(commandName + " takes one FILE, not " + std::to_string(operands.size()) +
                    (operands.empty() ? std::string()
                                      : ": for a numbered sequence, quote its pattern so that "
                                        "the shell leaves it whole, as in " +
                                            example));
}

int TakeToolNames(Options* options, std::string* error) {
  const auto fail = [&](const std::string& line) {
    if (error != nullptr) {
      *error = line;
    } else {
      Say(line);
    }
    return kExitUsage;
  };
  std::error_code ec;
  // A reference, not a copy: once options->file is assigned below, the old name is gone. The
  // messages that quote file are therefore built before that, and folder is a string of its own.
  const std::string& file = options->file;
  if (std::filesystem::is_directory(PathOfName(file), ec)) {
    const std::string folder = file.ends_with('/') ? file : file + "/";
    const std::vector<NumberedRun> runs = NumberedRuns(FolderNames(folder), true);
    if (runs.empty()) {
      return fail(file +
                  ": is a folder, and holds no numbered TIFF files (name a file, or a "
                  "pattern such as " +
                  ShellWord(WithFolder(folder, "CLIP%03d.TIF")) + ")");
    }
    // Refuses rather than picks one, and lists the patterns quoted for the shell, ready to paste.
    if (runs.size() > 1) {
      std::string list;
      for (const NumberedRun& run : runs) {
        list += (list.empty() ? "" : ", ") + ShellWord(WithFolder(folder, run.pattern));
      }
      return fail(file + ": is a folder with " + std::to_string(runs.size()) +
                  " numbered runs of TIFF files; name one: " + list);
    }
    options->file = WithFolder(folder, runs[0].pattern);
    return -1;
  }
  // Comes before any reading as a pattern, so that an existing file with '#' or '@' in its name is
  // taken literally.
  if (std::filesystem::exists(PathOfName(file), ec)) return -1;
  // A name with a '%' may be a printf pattern already and is left as it is.
  if (file.find('%') == std::string::npos) {
    if (const std::optional<std::string> pattern = ToolPatternToPrintf(file)) {
      options->file = *pattern;
    }
  }
  return -1;
}

std::string NearestRunHint(const std::string& folder, const std::string& pattern) {
  const std::vector<NumberedRun> runs = NumberedRuns(FolderNames(folder), false);
  // The nearest: the most characters in common with the pattern at its
  // start and at its end; TIFF files first.
  const auto score = [&](const NumberedRun& run) {
    // The two counts are independent and may overlap. CLIP%04d.TIF against a run CLIP%03d.TIF
    // shares CLIP%0 in front (6) and d.TIF at the back (5), which makes 11, or 10011 with the TIFF
    // bonus.
    std::size_t front = 0, back = 0;
    while (front < run.pattern.size() && front < pattern.size() &&
           run.pattern[front] == pattern[front]) {
      ++front;
    }
    while (back < run.pattern.size() && back < pattern.size() &&
           run.pattern[run.pattern.size() - 1 - back] == pattern[pattern.size() - 1 - back]) {
      ++back;
    }
    const std::string lower = [&] {
      std::string s = run.pattern;
      // Lowers ASCII letters only, whatever the locale, so that .TIF and .tif both count as TIFF.
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return s;
    }();
    const bool tiff = lower.ends_with(".tif") || lower.ends_with(".tiff");
    // File names are far shorter than 10000 characters, so a TIFF run beats one of another type
    // however well that matches.
    return (tiff ? 10000 : 0) + front + back;
  };
  const NumberedRun* best = nullptr;
  for (const NumberedRun& run : runs) {
    // Strictly greater, so the earlier run wins a tie. The pointer is into runs, which must stay
    // unchanged while best is used.
    if (best == nullptr || score(run) > score(*best)) best = &run;
  }
  if (best == nullptr) return "";
  const std::string nearest = WithFolder(folder, best->pattern);
  return "the nearest numbered files there are " + nearest + ", " + std::to_string(best->first) +
         " to " + std::to_string(best->last) + ": kvtiff info " + ShellWord(nearest);
}

std::string NumberedSiblingsNote(const std::string& file) {
  const std::string folder = FolderPart(file);
  const std::optional<NumberedRun> own = NumberedName(file.substr(folder.size()));
  if (!own) return "";
  for (const NumberedRun& run : NumberedRuns(FolderNames(folder), false)) {
    // A count below 2 means that the file is alone in its run, with no sibling to report.
    if (run.pattern != own->pattern || run.count < 2) continue;
    const std::string pattern = WithFolder(folder, run.pattern);
    // One less than the count, as the file itself is in the run: 24 files give "23 more".
    return file + ": taken as a still; " + std::to_string(run.count - 1) +
           " more numbered like it (" + std::to_string(run.first) + " to " +
           std::to_string(run.last) + ") lie beside it: --sequence, or the pattern " +
           ShellWord(pattern) + ", takes them as one clip";
  }
  return "";
}

std::optional<long long> FileNumberOf(const std::string& path) {
  // A single name comes back as a run too, so its first is the number on that name.
  const std::optional<NumberedRun> own = NumberedName(path.substr(FolderPart(path).size()));
  if (!own) return std::nullopt;
  return own->first;
}

}  // namespace kvtiff::tools
