#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/control.h"
#include "system/system_io.h"

namespace kvtiff::tools {

namespace {

// The temporary files under way, each in a slot of its own, for the
// termination handler to remove: it may neither allocate nor lock. A slot
// is claimed, then its path written, then it is ready.
struct TemporarySlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  char path[PATH_MAX];
};
TemporarySlot temporaries[8];
std::atomic<bool> removingTemporaries{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");
// A program writing one of the temporaries (ffmpeg making a video file):
// ended before they are removed, so that it makes none anew. -1 for none.
std::atomic<pid_t> writingProgram{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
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
  if (pipeBuffer != 0) (void)::fcntl(p[0], F_SETPIPE_SZ, static_cast<int>(pipeBuffer));
  // What this process has buffered would otherwise be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ended with the parent; a parent already gone is gone before the
    // request was made.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    // The parent's temporaries, and the program writing one, are the
    // parent's to end.
    for (TemporarySlot& slot : temporaries) {
      slot.ready.store(false);
      slot.claimed.store(false);
    }
    writingProgram.store(-1);
    ::close(p[0]);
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
  return WorkerProcess{pid, p[0]};
}

void WaitWorker(const WorkerProcess& worker) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(worker.id), &status, 0) < 0 && errno == EINTR) {
  }
}

void StopWorker(const WorkerProcess& worker) {
  ::kill(static_cast<pid_t>(worker.id), SIGKILL);
  WaitWorker(worker);
}

bool MakePipe(int ends[2]) {
  return ::pipe(ends) == 0;
}

std::string FindProgram(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is the current folder.
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

std::optional<ProgramProcess> StartProgram(const std::string& path,
                                           const std::vector<std::string>& args,
                                           std::string* error) {
  const auto fail = [&](int code) {
    *error = "can't start " + path + ": " + std::strerror(code);
    return std::nullopt;
  };
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(errno);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // dup2 leaves the new standard input open across the exec.
  ::posix_spawn_file_actions_adddup2(&actions, p[0], 0);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  // The child starts with the interrupt and the broken pipe at their
  // defaults, whatever this process does with them.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Nor does it inherit signals held back here (a TerminationHold).
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(p[0]);
  if (code != 0) {
    ::close(p[1]);
    return fail(code);
  }
  return ProgramProcess{pid, p[1]};
}

int WaitProgram(const ProgramProcess& program) {
  const auto pid = static_cast<pid_t>(program.id);
  // Waited for with its status left in place, so that until the status is
  // taken (after which the id may name another process) the termination
  // handler may still end it; then it is no longer the handler's.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const TerminationHold hold;
  pid_t writing = pid;
  writingProgram.compare_exchange_strong(writing, -1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

void IgnoreFileSizeLimit() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void EnlargePipe(int fd, std::size_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)));
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

void* MapShared(std::size_t size, std::string* error) {
  // Reserved for no one: a large region costs only the pages written.
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    *error = std::string("can't share memory with worker processes: ") + std::strerror(errno);
    return nullptr;
  }
  return memory;
}

void UnmapShared(void* memory, std::size_t size) {
  ::munmap(memory, size);
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<FileState> StateOfFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  FileState state;
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  state.ageMilliseconds = std::max<std::int64_t>(0, (nowNs - state.modified) / 1000000);
  return state;
}

int WatchFolder(const std::string& folder) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  const std::string watched = folder.empty() ? "." : folder;
  if (::inotify_add_watch(fd, watched.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                              IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseFolderWatch(int watch) {
  if (watch >= 0) ::close(watch);
}

FolderChange AwaitFolderChange(int watch, std::int64_t timeoutMilliseconds,
                               const std::string& awaited, std::set<std::string>* renamedIn) {
  const std::int64_t ms = std::clamp<std::int64_t>(timeoutMilliseconds, 0, INT_MAX);
  if (watch < 0) {
    if (ms == 0) return FolderChange::kNone;
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // An interrupt ends the sleep early, which is what the caller wants.
    ::nanosleep(&pause, nullptr);
    return FolderChange::kNone;
  }
  pollfd p{watch, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return FolderChange::kNone;
  FolderChange change = FolderChange::kNone;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return change;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      std::string name(buffer + at + sizeof event, strnlen(buffer + at + sizeof event, event.len));
      // An event without a name is the folder's own, or the queue's
      // overflow: the awaited file may have changed.
      if (name.empty() || name == awaited) {
        change = FolderChange::kAwaited;
      } else if (change == FolderChange::kNone) {
        change = FolderChange::kOther;
      }
      if (!name.empty() && (event.mask & IN_MOVED_TO) != 0) {
        renamedIn->insert(std::move(name));
      } else if (!name.empty() && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM)) != 0) {
        renamedIn->erase(name);
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

namespace {

std::atomic<int>* interruptFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (interruptFlag != nullptr) interruptFlag->store(1);
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnTermination(int signal) {
  const int saved = errno;
  if (const pid_t program = writingProgram.exchange(-1); program > 0) {
    ::kill(program, SIGKILL);
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (TemporarySlot& slot : temporaries) {
    if (slot.ready.load()) ::unlink(slot.path);
  }
  // The handler was reset as it was called (SA_RESETHAND): the signal,
  // blocked until this returns, then ends the process as it would have.
  ::raise(signal);
  errno = saved;
}

void SetTerminationAction(int signal) {
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  for (const int s : kTerminationSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts(std::atomic<int>* flag) {
  static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
  interruptFlag = flag;
  if (flag == nullptr && removingTemporaries.load()) {
    SetTerminationAction(SIGINT);
    return;
  }
  struct sigaction action {};
  action.sa_handler = flag != nullptr ? OnInterrupt : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

void RemoveTemporariesOnTermination() {
  removingTemporaries.store(true);
  for (const int s : kTerminationSignals) SetTerminationAction(s);
}

static_assert(sizeof(sigset_t) <= 256, "TerminationHold keeps a sigset_t");

TerminationHold::TerminationHold() {
  sigset_t held;
  sigemptyset(&held);
  for (const int s : kTerminationSignals) sigaddset(&held, s);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

TerminationHold::~TerminationHold() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

int KeepTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(temporaries)); ++i) {
    TemporarySlot& slot = temporaries[i];
    bool expected = false;
    if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.ready.store(true);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot < 0) return;
  temporaries[slot].ready.store(false);
  temporaries[slot].claimed.store(false);
}

void EndProgramOnTermination(long id) {
  writingProgram.store(static_cast<pid_t>(id));
}

bool CanStartWorkers() {
  return true;
}

int AvailableCores(int most) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::clamp(CPU_COUNT(&set), 1, most);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(std::min<long>(online, most));
}

std::FILE* CreateNewFile(const std::string& path) {
  return std::fopen(path.c_str(), "wbx");
}

std::optional<std::vector<std::string>> CommandArguments(int argc, char** argv, std::string*) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path PathOfName(const std::string& name) {
  return name;
}

std::string NameOfPath(const std::filesystem::path& path) {
  return path.string();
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
  if (folder == "/") return;
  // Each folder a drive of its own from D: on, and a folder mapped already
  // keeps its letter, so that clips open at once keep their names. With
  // every letter taken, the folder is named through C:.
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const char drive[] = {letter, ':', '\0'};
    const std::optional<std::string> mapped = platform::LocalPath(drive);
    if (!mapped) {
      platform::MapDrive(letter, folder);
      return;
    }
    if (*mapped == folder) return;
  }
}

}  // namespace kvtiff::tools
