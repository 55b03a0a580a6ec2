// The local file calls of platform/local_file.h on Windows, through the C
// run-time's descriptors, opened in binary mode.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/local_file.h"

namespace kvtiff::platform {
namespace {

// errno as the C run-time would have set it, for callers that look (too
// many open files is EMFILE from _open itself).
int Refuse(LocalOpenError why, LocalOpenError* error) {
  if (why == LocalOpenError::kMissing) errno = ENOENT;
  if (why == LocalOpenError::kNotRegular) errno = EISDIR;
  if (error != nullptr) *error = why;
  return -1;
}

LocalOpenError ErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
      return LocalOpenError::kMissing;
    default:
      return LocalOpenError::kAccessDenied;
  }
}

}  // namespace

int OpenRegularFile(const std::string& path, LocalOpenError* error) {
  // Looking first keeps folders and devices from being opened at all.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Refuse(ErrorOf(::GetLastError()), error);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Refuse(LocalOpenError::kNotRegular, error);
  }
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    if (error != nullptr) *error = LocalOpenError::kAccessDenied;
    return -1;
  }
  struct _stat64 after;
  if (::_fstat64(fd, &after) != 0 || (after.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return Refuse(LocalOpenError::kNotRegular, error);
  }
  if (error != nullptr) *error = LocalOpenError::kNone;
  return fd;
}

std::int64_t ReadLocalFile(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const unsigned int chunk = count > INT_MAX ? INT_MAX : static_cast<unsigned int>(count);
  return ::_read(fd, buffer, chunk);
}

std::int64_t LocalFileLength(int fd) {
  struct _stat64 s;
  if (::_fstat64(fd, &s) != 0) return -1;
  return s.st_size;
}

void CloseLocalFile(int fd) {
  ::_close(fd);
}

}  // namespace kvtiff::platform
