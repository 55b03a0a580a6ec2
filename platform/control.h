// Controls of the Windows layer for hosts and tests: the drive table, fault
// injection and counts of what is outstanding. Not part of what the plug-in
// calls.
#pragma once

#include <optional>
#include <string>

#include "platform/call_list.h"

namespace kvtiff::platform {

enum class WindowsCall {
  kAny,
#define KVTIFF_WINDOWS_CALL_KIND(name, kind, result, parameters, arguments, fails, module, real) \
  k##kind,
  KVTIFF_WINDOWS_CALLS(KVTIFF_WINDOWS_CALL_KIND)
#undef KVTIFF_WINDOWS_CALL_KIND
};

// Drive table: a drive letter stands for a local directory. "C:\a\b.tif"
// with C: mapped to "/data" names "/data/a/b.tif". Letters are taken without
// regard to case; MapDrive ignores a character that is not a letter and
// replaces an earlier mapping of the same letter. Names are mapped as they
// stand (no case folding, no resolving of "..").
void MapDrive(char letter, const std::string& directory);
void ClearDrives();
// The local path of a drive-letter path, or nothing when the drive is not
// mapped or the path has no drive letter.
std::optional<std::string> LocalPath(const char* dosPath);
// The drive-letter path of a local absolute path under a mapped drive, or
// nothing when no drive covers it, a component holds a '\', or the result
// would not fit a 260-byte name with its terminating zero (259 characters).
// When several drives cover the path, the one mapped to the longest
// directory is used.
std::optional<std::string> DosPath(const std::string& localPath);

// Makes the nth call (1 for the next one) of the given kind, counted from
// now, fail the way that call reports failure: GlobalAlloc 0, GlobalLock
// null, OpenFile HFILE_ERROR. Only that one call fails. Calls that have no
// way to fail (lstrlen, SetRect, GlobalUnlock, GlobalFree, ...) are counted
// but never failed, and with kAny only failable calls count towards n.
// 0 disarms. ResetCounters does not disarm.
void FailCall(int n, WindowsCall call = WindowsCall::kAny);
// Calls of the given kind made since the last ResetCounters.
int CallCount(WindowsCall call = WindowsCall::kAny);
// Calls that could have been failed (those that report failure) since the
// last ResetCounters: a failure sweep fails each of 1..FailableCallCount().
int FailableCallCount();
void ResetCounters();

int OutstandingBlocks();  // global blocks allocated and not freed
// Locks not yet unlocked, counting those of blocks freed while locked.
int OutstandingLocks();

// A clean start for tests: frees every global block, clears the counters,
// the armed failure and the drive table.
void Reset();

}  // namespace kvtiff::platform
