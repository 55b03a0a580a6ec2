// The command's system calls on Windows. Descriptors are the C run-time's,
// in binary mode: a stream written to standard output gets no carriage
// return before its line feeds. Windows has no fork, so no worker process
// starts: export runs in this process.

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "tools/system_io.h"

namespace kvtiff::tools {
namespace {

// The C run-time opens the standard descriptors in text mode, which would
// turn every "\n" of a stream or picture into "\r\n".
void UseBinaryMode(int fd) {
  if (fd >= 0 && fd <= 2) ::_setmode(fd, _O_BINARY);
}

unsigned int Chunk(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  UseBinaryMode(fd);
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const int n = ::_write(fd, p, Chunk(size));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  UseBinaryMode(fd);
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const int n = ::_read(fd, p, Chunk(size));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool IsTerminal(int fd) {
  return ::_isatty(fd) != 0;
}

void CloseDescriptor(int fd) {
  ::_close(fd);
}

std::optional<WorkerProcess> StartWorker(const std::function<void(int fd)>&, std::size_t,
                                         std::string* error) {
  *error = "can't start a worker process: Windows has none of this kind (use -j 1)";
  return std::nullopt;
}

void WaitWorker(const WorkerProcess&) {}

void StopWorker(const WorkerProcess&) {}

bool MakePipe(int ends[2]) {
  return ::_pipe(ends, 4096, _O_BINARY) == 0;
}

void* MapSharedMemory(std::size_t) {
  return nullptr;
}

void UnmapSharedMemory(void*, std::size_t) {}

// A write to a pipe whose reader has gone fails with EPIPE (or EINVAL) on
// Windows already: there is no signal to ignore.
void IgnoreBrokenPipe() {}

// Windows has no file size limit of its own to signal.
void IgnoreFileSizeLimit() {}

int AvailableCores(int) {
  return 1;
}

std::string ExecutablePath() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n);
}

std::string AbsoluteLocalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().make_preferred().string();
}

void MapLocalDrives() {}

void MapFolderDrive(const std::string&) {}

}  // namespace kvtiff::tools
