// Files that are not regular files, for the tests that put them where the
// plug-in, the emulated host or the Windows layer expects a TIFF file, and a
// guard that keeps a regression (an open or read that waits on a FIFO) from
// hanging the test run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvtiff::testing {

enum class SpecialKind { kFifo, kDirectory, kDevice, kSocket };
inline constexpr SpecialKind kSpecialKinds[] = {SpecialKind::kFifo, SpecialKind::kDirectory,
                                                SpecialKind::kDevice, SpecialKind::kSocket};

const char* SpecialKindName(SpecialKind kind);

// Makes a file of that kind at path (which must not exist): a FIFO without
// reader or writer, an empty directory, a UNIX socket nobody listens on, or,
// for a device, a symbolic link to /dev/null (making device nodes takes a
// privilege tests don't assume; /dev itself can be mapped as a drive for a
// device named directly). With behindLink, the thing is made at
// path + ".target" and path becomes a symbolic link to it (a device is a
// link to /dev/null either way). Returns an empty string, or what failed.
std::string MakeSpecialFile(const std::string& path, SpecialKind kind, bool behindLink);

// Runs call on this thread. Should it still run after a patience far beyond
// any call's need, every FIFO of fifos is opened for writing and closed
// again, over and over until call returns, which releases an open or read
// blocked on one of them (the read then meets the end of the data). True
// when call had to be released: the caller's regression, which then fails
// a test instead of hanging it.
bool CallReleasingFifos(const std::vector<std::string>& fifos, const std::function<void()>& call);

}  // namespace kvtiff::testing
