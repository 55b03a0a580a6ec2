#include "system/local_file_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/local_file.h"

namespace kvtiff::tools {
namespace {

#if !defined(S_ISSOCK)
#define S_ISSOCK(mode) false  // Windows has no sockets in its file system
#endif

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file of another kind";
}

}  // namespace

std::unique_ptr<LocalFileSource> LocalFileSource::Open(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = "cannot be opened: " + std::string(std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "is " + FileKind(st.st_mode) + ", not a regular file";
    return nullptr;
  }
  // The open does not wait for the writer of a FIFO that took the file's
  // place.
  const int fd = platform::OpenRegularFile(path, nullptr);
  if (fd < 0) {
    *why = "cannot be opened: " + std::string(std::strerror(errno));
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = S_ISREG(st.st_mode) ? "cannot be read: " + std::string(std::strerror(errno))
                               : "is " + FileKind(st.st_mode) + ", not a regular file";
    platform::CloseLocalFile(fd);
    return nullptr;
  }
  return std::unique_ptr<LocalFileSource>(
      new LocalFileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

LocalFileSource::~LocalFileSource() {
  platform::CloseLocalFile(fd_);
}

bool LocalFileSource::ReadAt(std::uint32_t position, void* buffer, std::uint32_t count) {
  // The plug-in's reads go through the host's 32-bit signed file positions:
  // a place past them is one it can't read, and neither is it read here.
  if (position > kFarthestRead) return false;
  next_ = position;
  return ReadOn(buffer, count);
}

bool LocalFileSource::ReadOn(void* buffer, std::uint32_t count) {
  if (next_ > size_ || count > size_ - next_) return false;
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t left = count; left > 0;) {
    const std::int64_t n = platform::ReadLocalFile(fd_, p, left, static_cast<std::int64_t>(next_));
    if (n <= 0) return false;
    p += n;
    next_ += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint32_t>(n);
  }
  return true;
}

bool LocalFileSource::Length(std::uint32_t* length) {
  if (size_ > 0xFFFFFFFFu) return false;
  *length = static_cast<std::uint32_t>(size_);
  return true;
}

std::uint8_t* LocalFileSource::Obtain(std::uint32_t bytes) {
  memory_.emplace_back(bytes);
  return memory_.back().data();
}

}  // namespace kvtiff::tools
