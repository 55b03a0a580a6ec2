// The command's system calls on Windows. Descriptors are the C run-time's,
// in binary mode: a stream written to standard output gets no carriage
// return before its line feeds. Windows has no fork, so no worker process
// starts: export runs in this process.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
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

void EndProgramOnTermination(long) {}

bool CanStartWorkers() {
  return false;
}

int AvailableCores(int) {
  return 1;
}

namespace {

// Text in the ANSI code page, or nothing where the code page has no
// character for one of wide's (none is put in its stead, as best fit would).
std::optional<std::string> AnsiOf(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  // A UTF-8 code page spells everything but a lone surrogate, and takes
  // neither the flag nor the question (the call fails with them).
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL substituted = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr,
                                      utf8 ? nullptr : &substituted);
  if (n <= 0 || substituted) return std::nullopt;
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring WideOf(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  const int length = static_cast<int>(std::min<std::size_t>(ansi.size(), INT_MAX));
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), n);
  return wide;
}

// A wide argument as a message can show it: UTF-8, as the Linux command
// shows names.
std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace

// The run-time's fopen takes no "x": it would open and empty a file that
// is there.
std::FILE* CreateNewFile(const std::string& path) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = ::_fdopen(fd, "wb");
  if (f == nullptr) {
    const int saved = errno;
    ::_close(fd);
    std::remove(path.c_str());
    errno = saved;
  }
  return f;
}

// The run-time's argv is the command line already turned into the ANSI
// code page, best fit: a character the code page lacks becomes a '?' or a
// look-alike, and the name another file's or none. The wide command line
// tells which.
std::optional<std::vector<std::string>> CommandArguments(int, char**, std::string* error) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    *error = "can't read the command line (Windows error " + std::to_string(::GetLastError()) + ")";
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    std::optional<std::string> ansi = AnsiOf(wide[i]);
    if (!ansi) {
      *error = Utf8Of(wide[i]) + ": can't be named in this system's ANSI code page (" +
               std::to_string(::GetACP()) +
               "), which kvtiff.exe and the plug-in's file calls take names in";
      ::LocalFree(wide);
      return std::nullopt;
    }
    arguments.push_back(std::move(*ansi));
  }
  ::LocalFree(wide);
  return arguments;
}

std::filesystem::path PathOfName(const std::string& name) {
  return std::filesystem::path(WideOf(name));
}

// A name the code page can't spell (one a folder holds, say) comes back
// with '?' in its stead, which names no file.
std::string NameOfPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (std::optional<std::string> ansi = AnsiOf(wide)) return *ansi;
  std::string text(wide.size(), '?');
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] < 0x80) text[i] = static_cast<char>(wide[i]);
  }
  return text;
}

std::string ExecutablePath() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n);
}

std::string AbsoluteLocalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(PathOfName(path), ec);
  if (ec) return path;
  return NameOfPath(absolute.lexically_normal().make_preferred());
}

void MapLocalDrives() {}

void MapFolderDrive(const std::string&) {}

}  // namespace kvtiff::tools
