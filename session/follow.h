// Following a clip that grows while a renderer writes it: waiting for the
// next numbered file to appear and to be whole, without spinning, and
// ending on a quiet spell or an interrupt.
//
// A file is taken once the first directory's scan finds it whole
// (diagnostics/frame_file.h) and it has not changed for a moment (kSettle): its
// size and modification time stay the same over kSettle, or it was last
// modified longer ago than that. A file renamed into the folder is taken as
// soon as it is whole, since a writer renames what it has finished. Where
// inotify works the waits sleep until the folder changes; elsewhere they
// look again every kPollInterval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "diagnostics/frame_file.h"

namespace kvtiff::tools {

inline constexpr std::chrono::milliseconds kSettle{250};
inline constexpr std::chrono::milliseconds kPollInterval{50};
// A file that is there is looked at again at most this often while it
// changes (written a byte at a time, say), and changes to other files of
// the folder are taken at most this often: waiting costs next to nothing
// whatever else writes there.
inline constexpr std::chrono::milliseconds kRescanInterval{200};
inline constexpr std::chrono::milliseconds kOtherChangesPause{25};
// The longest a wait sleeps before it asks again whether to stop: what
// another process decides is seen within this.
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};

// Changes to the files of one folder.
class FolderWatch {
 public:
  // Watches the folder with inotify when it can, else by polling;
  // forcePolling asks for polling wherever inotify works.
  explicit FolderWatch(const std::string& folder, bool forcePolling = false);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The system reports the folder's changes (inotify), rather than the
  // waits looking again every kPollInterval.
  bool usesInotify() const { return watch_ >= 0; }

  // Sleeps until the file of this name (the last component) may have
  // changed, a signal arrives or timeout has passed, whichever is first; a
  // timeout of 0 only takes the changes already reported. Changes to other
  // files are taken kOtherChangesPause apart, without waking the caller.
  // True when the file may have changed (always, when polling, after the
  // pause).
  bool WaitForChange(std::chrono::milliseconds timeout, const std::string& name);

  // Sleeps for timeout or until a signal arrives, taking no changes.
  static void Pause(std::chrono::milliseconds timeout);

  // True once a file of this name (the last component) was renamed into
  // the folder since the watch began; always false when polling.
  bool WasRenamedIn(const std::string& name) const { return renamedIn_.count(name) != 0; }

 private:
  int watch_ = -1;
  std::set<std::string> renamedIn_;
};

enum class FrameWait {
  kReady,    // the file is whole and settled
  kQuiet,    // no frame came and nothing changed for the quiet spell
  kStopped,  // stop() said so
};

struct FrameArrival {
  FrameWait result = FrameWait::kQuiet;
  // What was last seen of the file: for kQuiet the file's reason, when it
  // is there but not whole.
  FrameFileFacts facts;
  bool exists = false;
};

// Waits for the file at path (in the folder watch watches) to be whole and
// settled. lastActivity() is the time (MonotonicMilliseconds) since which the
// quiet spell counts; a change to this file while it waits counts as
// activity too (times on MonotonicMilliseconds, system/system_io.h).
// stop() is asked at every wake; a wait ends with kStopped when it says
// true. The file is looked at by inspect (InspectFrameFile when null), so
// that the caller may keep what the last look found: for kReady, the facts
// of the file as it is drawn.
FrameArrival WaitForFrame(
    FolderWatch& watch, const std::string& path, std::chrono::milliseconds quiet,
    const std::function<std::int64_t()>& lastActivity, const std::function<bool()>& stop,
    const std::function<FrameFileFacts(const std::string&)>& inspect = nullptr);

}  // namespace kvtiff::tools
