/*
 * Waits for a frame's file to appear and be whole, woken by inotify events on its folder or, where
 * no watch could be set, by short sleeps. WaitForFrame loops: it asks stop, inspects the file,
 * decides whether it is ready or the quiet spell has run out, and otherwise rests in
 * FolderWatch::WaitForChange, which also notes names renamed into the folder. Waiting is timed on
 * the monotonic clock, but a file's age on the real-time clock, the one file times are kept in.
 */
#include "tools/follow.h"

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace kvtiff::tools {
namespace {

// A signal handler is given no context of its own, so the flag's address is kept here; null until
// CatchInterrupts runs.
std::atomic<int>* interruptFlag = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  if (interruptFlag != nullptr) interruptFlag->store(1);
}

std::int64_t RealNowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t NowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

FolderWatch::FolderWatch(const std::string& folder, bool forcePolling) {
  if (forcePolling) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  // A bare file name has an empty folder part, which inotify would refuse as a path.
  const std::string watched = folder.empty() ? "." : folder;
  if (::inotify_add_watch(fd_, watched.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::TakeEvents() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    // The descriptor is non-blocking, so a drained queue fails with EAGAIN and ends the loop.
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      // The kernel pads the name with null bytes up to event.len; strnlen drops the padding so the
      // name compares equal to a plain file name.
      const std::size_t length = strnlen(name, event.len);
      if ((event.mask & IN_MOVED_TO) != 0 && event.len > 0) {
        renamedIn_.emplace(name, length);
      } else if ((event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM)) != 0 && event.len > 0) {
        // A file made or removed under that name since is not the renamed one.
        renamedIn_.erase(std::string(name, length));
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

void FolderWatch::WaitForChange(std::chrono::milliseconds timeout) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
  if (fd_ < 0) {
    if (ms == 0) return;
    const std::int64_t sleep = std::min<std::int64_t>(ms, kPollInterval.count());
    timespec pause{static_cast<time_t>(sleep / 1000), static_cast<long>(sleep % 1000) * 1000000};
    // An interrupt ends the sleep early, which is what the caller wants.
    ::nanosleep(&pause, nullptr);
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  // The cap keeps the count within poll's int. An interrupted poll returns -1, so no events are
  // taken and the caller looks again.
  if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, 1 << 30))) > 0) TakeEvents();
}

FrameArrival WaitForFrame(FolderWatch& watch, const std::string& path,
                          std::chrono::milliseconds quiet,
                          const std::function<std::int64_t()>& lastActivity,
                          const std::function<bool()>& stop) {
  const std::string name = std::filesystem::path(path).filename().string();
  FrameArrival arrival;
  std::int64_t changedAt = -1;  // when this file was last seen to change
  std::int64_t stableSince = -1;
  std::uint64_t seenSize = 0;
  std::int64_t seenModified = 0;
  // Takes the events already queued, without waiting, so a rename that came before this call
  // counts at the first look.
  watch.WaitForChange(std::chrono::milliseconds(0));
  for (;;) {
    if (stop()) {
      arrival.result = FrameWait::kStopped;
      return arrival;
    }
    const std::int64_t now = NowMilliseconds();
    std::error_code ec;
    arrival.exists = std::filesystem::exists(path, ec);
    std::chrono::milliseconds next = kStopCheckInterval;
    if (arrival.exists) {
      arrival.facts = InspectFrameFile(path);
      const FrameFileFacts& f = arrival.facts;
      // The first sighting starts the settling time but leaves changedAt alone, so a partial file
      // that never grows doesn't extend the quiet spell; a later change does.
      if (stableSince < 0 || f.size != seenSize || f.modified != seenModified) {
        if (stableSince >= 0) changedAt = now;
        stableSince = now;
        seenSize = f.size;
        seenModified = f.modified;
      }
      if (f.whole) {
        // A file modified long enough ago needs no settling. A modification time in the future
        // gives a negative age, and the file then has to hold still instead.
        const bool untouched =
            RealNowNanoseconds() - f.modified >= std::chrono::nanoseconds(kSettle).count();
        if (watch.WasRenamedIn(name) || untouched || now - stableSince >= kSettle.count()) {
          arrival.result = FrameWait::kReady;
          return arrival;
        }
        next = std::min(next, std::chrono::milliseconds(kSettle.count() - (now - stableSince)));
      }
    }
    // A whole file waits out its moment whatever the quiet spell says.
    const std::int64_t since = std::max(lastActivity(), changedAt);
    // With a quiet spell of 10000 ms, the last activity at 5000 and now at 12000, 3000 ms are
    // left.
    const std::int64_t left =
        std::max<std::int64_t>(since + quiet.count() - now, arrival.facts.whole ? next.count() : 0);
    if (left <= 0) {
      arrival.result = FrameWait::kQuiet;
      return arrival;
    }
    watch.WaitForChange(std::min(next, std::chrono::milliseconds(left)));
  }
}

void CatchInterrupts(std::atomic<int>* flag) {
  interruptFlag = flag;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets interrupted reads and writes carry on, while poll and nanosleep still return
  // early, so a wait notices the flag at once.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace kvtiff::tools
