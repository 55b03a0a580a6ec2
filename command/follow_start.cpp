/*
 * Holds back a followed export until the clip's first file has arrived or the quiet time has run
 * out. AwaitClipStart turns the operand into a folder to watch and a function that names the first
 * file; AwaitFirstFile asks that function until it gives a name, then hands the name to the frame
 * wait. One start time, taken once, bounds the search for a name and is also given to that wait.
 */
#include "command/follow_start.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "command/messages.h"
#include "host/types.h"
#include "session/clip_names.h"
#include "session/follow.h"
#include "session/host_session.h"
#include "system/system_io.h"

namespace kvtiff::tools {

std::string AwaitFirstFile(const std::string& folder, const std::function<std::string()>& firstPath,
                           std::int64_t quietMilliseconds) {
  FolderWatch watch(folder.empty() ? "." : folder);
  const std::int64_t start = MonotonicMilliseconds();
  for (;;) {
    const std::string path = firstPath();
    if (!path.empty()) {
      const FrameArrival arrival = WaitForFrame(
          watch, path, std::chrono::milliseconds(quietMilliseconds), [&] { return start; },
          [] { return false; });
      return arrival.result == FrameWait::kReady ? path : std::string();
    }
    const std::int64_t left = start + quietMilliseconds - MonotonicMilliseconds();
    if (left <= 0) return "";
    // No name to watch for yet: the folder is looked at again a few times
    // a second.
    FolderWatch::Pause(std::chrono::milliseconds(std::min(left, kRescanInterval.count())));
  }
}

int AwaitClipStart(const Options& options, std::string* line) {
  if (!options.followMilliseconds) return -1;
  // "shots/a.tif" gives "shots/"; a bare "a.tif" gives an empty folder, which AwaitFirstFile
  // watches as ".".
  std::string folder = options.file.substr(0, options.file.rfind('/') + 1);  // npos + 1 is 0
  std::function<std::string()> firstPath = [&] { return options.file; };
  std::optional<InputPattern> pattern;
  if (options.file.find('%') != std::string::npos) {
    pattern = ParseInputPattern(options.file, nullptr);
    // A malformed pattern is said when it is resolved.
    if (!pattern) return -1;
    folder = pattern->folder;
    firstPath = [&]() -> std::string {
      // With a start number the name is known at once, whether or not the file exists; without one
      // the folder is listed at each call, and the result is empty until a number is found.
      std::optional<long long> n = options.startNumber;
      if (!n) n = LowestFrameNumber(pattern->name, FolderNames(pattern->folder));
      return n ? pattern->folder + FrameName(pattern->name, *n) : std::string();
    };
  }
  std::error_code ec;
  if (std::filesystem::exists(PathOfName(firstPath()), ec)) return -1;
  const std::int64_t ms = *options.followMilliseconds;
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 keeps the leading zeros: 2050 ms gives "1050", then "050", then "05", so the
    // line says 2.05 s.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    seconds += "." + fraction.erase(fraction.find_last_not_of('0') + 1);
  }
  Note(options.file + ": waiting up to " + seconds + " s for the first file");
  if (!AwaitFirstFile(folder, firstPath, ms).empty()) return -1;
  *line =
      options.file + ": no first file came in " + seconds + " s (--follow SECONDS waits longer)";
  return kResultNotTiff;
}

}  // namespace kvtiff::tools
