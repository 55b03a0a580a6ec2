#include "session/follow.h"

#include <algorithm>
#include <filesystem>

#include "system/system_io.h"

namespace kvtiff::tools {

FolderWatch::FolderWatch(const std::string& folder, bool forcePolling)
    : watch_(forcePolling ? -1 : WatchFolder(folder)) {}

FolderWatch::~FolderWatch() {
  CloseFolderWatch(watch_);
}

bool FolderWatch::WaitForChange(std::chrono::milliseconds timeout, const std::string& name) {
  const std::int64_t ms = std::max<std::int64_t>(0, timeout.count());
  if (watch_ < 0) {
    Pause(std::chrono::milliseconds(std::min<std::int64_t>(ms, kPollInterval.count())));
    return true;
  }
  const std::int64_t deadline = MonotonicMilliseconds() + ms;
  for (;;) {
    const std::int64_t left = deadline - MonotonicMilliseconds();
    switch (AwaitFolderChange(watch_, std::max<std::int64_t>(0, left), name, &renamedIn_)) {
      case FolderChange::kAwaited:
        return true;
      case FolderChange::kNone:
        return false;
      case FolderChange::kOther:
        break;
    }
    // Another file's writer is left to go on for a moment before its
    // changes are read again.
    const std::int64_t pause =
        std::min<std::int64_t>(kOtherChangesPause.count(), deadline - MonotonicMilliseconds());
    if (pause <= 0) return false;
    Pause(std::chrono::milliseconds(pause));
  }
}

void FolderWatch::Pause(std::chrono::milliseconds timeout) {
  std::set<std::string> none;
  AwaitFolderChange(-1, timeout.count(), std::string(), &none);
}

FrameArrival WaitForFrame(FolderWatch& watch, const std::string& path,
                          std::chrono::milliseconds quiet,
                          const std::function<std::int64_t()>& lastActivity,
                          const std::function<bool()>& stop,
                          const std::function<FrameFileFacts(const std::string&)>& inspect) {
  const std::string name = NameOfPath(PathOfName(path).filename());
  FrameArrival arrival;
  std::int64_t changedAt = -1;  // when this file was last seen to change
  std::int64_t stableSince = -1;
  std::uint64_t seenSize = 0;
  std::int64_t seenModified = 0;
  watch.WaitForChange(std::chrono::milliseconds(0), name);
  for (;;) {
    if (stop()) {
      arrival.result = FrameWait::kStopped;
      return arrival;
    }
    const std::int64_t now = MonotonicMilliseconds();
    const std::optional<FileState> state = StateOfFile(path);
    arrival.exists = state.has_value();
    std::chrono::milliseconds next = kStopCheckInterval;
    if (arrival.exists) {
      arrival.facts = inspect ? inspect(path) : InspectFrameFile(path);
      const FrameFileFacts& f = arrival.facts;
      if (stableSince < 0 || f.size != seenSize || f.modified != seenModified) {
        if (stableSince >= 0) changedAt = now;
        stableSince = now;
        seenSize = f.size;
        seenModified = f.modified;
      }
      if (f.whole) {
        if (watch.WasRenamedIn(name) || f.ageMilliseconds >= kSettle.count() ||
            now - stableSince >= kSettle.count()) {
          arrival.result = FrameWait::kReady;
          return arrival;
        }
        next = std::min(next, std::chrono::milliseconds(kSettle.count() - (now - stableSince)));
      }
    }
    // A whole file waits out its moment whatever the quiet spell says.
    const std::int64_t since = std::max(lastActivity(), changedAt);
    const std::int64_t left =
        std::max<std::int64_t>(since + quiet.count() - now, arrival.facts.whole ? next.count() : 0);
    if (left <= 0) {
      arrival.result = FrameWait::kQuiet;
      return arrival;
    }
    const std::chrono::milliseconds wait = std::min(next, std::chrono::milliseconds(left));
    if (watch.WaitForChange(wait, name) && arrival.exists) {
      // A file that changes is looked at again kRescanInterval after the
      // last look, not at every change (its change counts as activity, and
      // puts off its settling, anyway).
      for (std::int64_t pause;
           (pause = now + kRescanInterval.count() - MonotonicMilliseconds()) > 0 && !stop();) {
        FolderWatch::Pause(std::min(std::chrono::milliseconds(pause), kStopCheckInterval));
      }
    }
  }
}

}  // namespace kvtiff::tools
