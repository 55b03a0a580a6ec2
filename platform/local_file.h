// Local files for reading, for the Windows layer and the emulated host
// alike: only regular files open, and never with a wait. The one home of
// the file calls that differ between POSIX (local_file.cpp) and Windows
// (local_file_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvtiff::platform {

// Why a local file could not be opened.
enum class LocalOpenError {
  kNone,
  kMissing,       // no such file, or a path component is not a directory
  kNotRegular,    // a directory, FIFO, socket or device (also behind links)
  kAccessDenied,  // any other refusal by the system
};

// Opens the regular file at path (symbolic links followed) for reading and
// returns its descriptor (close-on-exec, blocking reads), or -1 with the
// reason in *error (which may be null). Whatever sits at path, the call
// neither blocks nor reads: the kind is looked at before the open, and again
// on the descriptor, which is opened without waiting (a FIFO without a
// writer, a device that waits for a carrier), so that a file replaced
// between the two looks is refused too.
int OpenRegularFile(const std::string& path, LocalOpenError* error);

// Reads up to count bytes at offset into buffer: the number read, 0 at the
// end of the file, -1 on an error. Reads at offset whatever came before.
std::int64_t ReadLocalFile(int fd, void* buffer, std::size_t count, std::int64_t offset);
// The file's length in bytes, or -1.
std::int64_t LocalFileLength(int fd);
void CloseLocalFile(int fd);

}  // namespace kvtiff::platform
