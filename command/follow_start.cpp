#include "command/follow_start.h"

#include <algorithm>
#include <chrono>

#include "session/follow.h"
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
    watch.WaitForChange(std::chrono::milliseconds(std::min(left, kStopCheckInterval.count())));
  }
}

}  // namespace kvtiff::tools
