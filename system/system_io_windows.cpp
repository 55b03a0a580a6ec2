// The command's system calls on Windows. Descriptors are the C run-time's,
// in binary mode: a stream written to standard output gets no carriage
// return before its line feeds. Windows has no fork, so no worker process
// starts: export runs in this process.

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "system/system_io.h"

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

void EnlargePipe(int, std::size_t) {}

std::string FindProgram(const std::string& program) {
  return program;
}

std::optional<ProgramProcess> StartProgram(const std::string&, const std::vector<std::string>&,
                                           std::string* error) {
  *error =
      "a video file as the output is not made on Windows; write a stream (-o -) and pipe it into "
      "ffmpeg";
  return std::nullopt;
}

int WaitProgram(const ProgramProcess&) {
  return 0;
}

// A write to a pipe whose reader has gone fails with EPIPE (or EINVAL) on
// Windows already: there is no signal to ignore.
void IgnoreBrokenPipe() {}

// Windows has no file size limit of its own to signal.
void IgnoreFileSizeLimit() {}

// No process starts but this one: plain memory serves.
void* MapShared(std::size_t size, std::string* error) {
  void* memory = std::calloc(1, size);
  if (memory == nullptr) *error = "memory ran out";
  return memory;
}

void UnmapShared(void* memory, std::size_t) {
  std::free(memory);
}

std::int64_t MonotonicMilliseconds() {
  return static_cast<std::int64_t>(::GetTickCount64());
}

std::optional<FileState> StateOfFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
    return std::nullopt;
  }
  auto ticks = [](const FILETIME& t) {  // 100 ns since 1601
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
  };
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  FileState state;
  state.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  state.modified = ticks(data.ftLastWriteTime) * 100;
  state.ageMilliseconds =
      std::max<std::int64_t>(0, (ticks(now) - ticks(data.ftLastWriteTime)) / 10000);
  return state;
}

// Folders are looked at again after a pause: no watch.
int WatchFolder(const std::string&) {
  return -1;
}

void CloseFolderWatch(int) {}

FolderChange AwaitFolderChange(int, std::int64_t timeoutMilliseconds, const std::string&,
                               std::set<std::string>*) {
  if (timeoutMilliseconds > 0) {
    ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(timeoutMilliseconds, 0x7FFFFFFF)));
  }
  return FolderChange::kNone;
}

namespace {

std::atomic<int>* interruptFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (interruptFlag != nullptr) interruptFlag->store(1);
  // The run-time puts the default back before it calls a handler.
  std::signal(SIGINT, OnInterrupt);
}

}  // namespace

void CatchInterrupts(std::atomic<int>* flag) {
  interruptFlag = flag;
  std::signal(SIGINT, flag != nullptr ? OnInterrupt : SIG_DFL);
}

void RemoveTemporariesOnTermination() {}

TerminationHold::TerminationHold() : saved_{} {}

TerminationHold::~TerminationHold() = default;

int KeepTemporary(const std::string&) {
  return -1;
}

void ForgetTemporary(int) {}

bool CanStartWorkers() {
  return false;
}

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
