#include "platform/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvtiff::platform {
namespace {

LocalOpenError ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return LocalOpenError::kMissing;
    case ENXIO:  // a socket, or a device without its driver
    case ENODEV:
      return LocalOpenError::kNotRegular;
    default:
      return LocalOpenError::kAccessDenied;
  }
}

int Refuse(LocalOpenError why, LocalOpenError* error) {
  if (error != nullptr) *error = why;
  return -1;
}

}  // namespace

int OpenRegularFile(const std::string& path, LocalOpenError* error) {
  // Looking first keeps devices and FIFOs from being opened at all in the
  // normal case: an open can have effects of its own on a device.
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return Refuse(ErrorOf(errno), error);
  if (!S_ISREG(before.st_mode)) return Refuse(LocalOpenError::kNotRegular, error);

  // O_NONBLOCK makes the open of a FIFO or device that took the file's place
  // since the look return at once; it has no effect on a regular file, and
  // is cleared below all the same.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Refuse(ErrorOf(errno), error);
  struct stat after;
  if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)) {
    ::close(fd);
    return Refuse(LocalOpenError::kNotRegular, error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return Refuse(LocalOpenError::kAccessDenied, error);
  }
  if (error != nullptr) *error = LocalOpenError::kNone;
  return fd;
}

std::int64_t ReadLocalFile(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::int64_t LocalFileLength(int fd) {
  struct stat s;
  if (::fstat(fd, &s) != 0) return -1;
  return s.st_size;
}

void CloseLocalFile(int fd) {
  ::close(fd);
}

}  // namespace kvtiff::platform
