/*
 * Wraps the POSIX and Linux calls the command needs for descriptors, worker processes, shared
 * memory, signals and paths. StartWorker forks a child that writes to a pipe and hands the caller
 * the read end; the caller then owes that descriptor a close, and the child one WaitWorker or
 * StopWorker.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <system_error>

#include "platform/control.h"
#include "tools/system_io.h"

namespace kvtiff::tools {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // A signal that arrives before anything is written is no failure, and a short write just moves
    // p on.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of input before size bytes counts as failure too; the bytes read so far stay in data.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void CloseDescriptor(int fd) {
  ::close(fd);
}

std::optional<WorkerProcess> StartWorker(const std::function<void(int fd)>& body,
                                         std::size_t pipeBuffer, std::string* error) {
  int p[2];
  if (::pipe(p) != 0) {
    *error = std::string("can't start a worker process: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Only a wish: when the kernel refuses the size, the pipe works on with the one it has.
  if (pipeBuffer != 0) (void)::fcntl(p[0], F_SETPIPE_SZ, static_cast<int>(pipeBuffer));
  // What this process has buffered would otherwise be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  // Taken before the fork, so that the child can tell by getppid whether it was already handed to
  // another parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ended with the parent; a parent already gone is gone before the
    // request was made.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    ::close(p[0]);
    // An exception must not unwind into the child's copy of the caller. _exit also skips flushing
    // stdio, so body has to write through the descriptor.
    try {
      body(p[1]);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  if (pid < 0) {
    *error = std::string("can't start a worker process: ") + std::strerror(errno);
    ::close(p[0]);
    return std::nullopt;
  }
  // With the write end closed here, reads of p[0] meet end of file once the child has ended.
  return WorkerProcess{pid, p[0]};
}

void WaitWorker(const WorkerProcess& worker) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(worker.id), &status, 0) < 0 && errno == EINTR) {
  }
}

void StopWorker(const WorkerProcess& worker) {
  ::kill(static_cast<pid_t>(worker.id), SIGKILL);
  // Reaps the killed child, which would otherwise stay a zombie.
  WaitWorker(worker);
}

bool MakePipe(int ends[2]) {
  return ::pipe(ends) == 0;
}

void* MapSharedMemory(std::size_t size) {
  // MAP_SHARED lets children forked later and this process see each other's writes; the pages
  // start as zeros.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void UnmapSharedMemory(void* memory, std::size_t size) {
  if (memory != nullptr) ::munmap(memory, size);
}

void IgnoreFileSizeLimit() {
  // A write past the limit then fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

int AvailableCores(int most) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the cores this process may run on, not those of the machine: bound to 2 of 8, it gets
  // 2.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, most);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(std::min<long>(online, most));
}

std::string ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::string AbsoluteLocalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string result;
  for (const auto& part : absolute.relative_path()) {
    const std::string s = part.string();
    // A trailing slash gives an empty last part, so "/a/./b/" becomes "/a/b"; ".." is kept.
    if (s.empty() || s == ".") continue;
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

void MapLocalDrives() {
  platform::MapDrive('C', "/");
}

void MapFolderDrive(const std::string& localPath) {
  const std::string folder = std::filesystem::path(localPath).parent_path().string();
  if (folder != "/") platform::MapDrive('D', folder);
}

}  // namespace kvtiff::tools
