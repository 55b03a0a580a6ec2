#include "harness/non_regular_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace kvtiff::testing {
namespace {

// No call under test comes near this, under the sanitizers either: the
// guard is for calls that wait forever.
constexpr std::chrono::seconds kPatience{20};
constexpr std::chrono::milliseconds kReleaseInterval{20};

std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string Bind(const std::string& bindPath, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bindPath.size() >= sizeof(address.sun_path)) return "socket path too long: " + path;
  std::memcpy(address.sun_path, bindPath.c_str(), bindPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failure("socket for", path);
  // The socket's file stays after its descriptor is closed; nobody listens.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const std::string error = bound == 0 ? "" : Failure("bind", path);
  ::close(fd);
  return error;
}

std::string MakeSocket(const std::string& path) {
  // A socket's name must fit a short field; a long path is reached through
  // a descriptor of its directory instead.
  const std::size_t slash = path.rfind('/');
  if (path.size() < sizeof(sockaddr_un::sun_path) || slash == std::string::npos) {
    return Bind(path, path);
  }
  const std::string directory = path.substr(0, slash);
  const int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Failure("open", directory);
  const std::string error = Bind("/proc/self/fd/" + std::to_string(dir) + path.substr(slash), path);
  ::close(dir);
  return error;
}

std::string Make(const std::string& path, SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0 ? "" : Failure("mkfifo", path);
    case SpecialKind::kDirectory:
      return ::mkdir(path.c_str(), 0700) == 0 ? "" : Failure("mkdir", path);
    case SpecialKind::kDevice:
      return ::symlink("/dev/null", path.c_str()) == 0 ? "" : Failure("symlink", path);
    case SpecialKind::kSocket:
      return MakeSocket(path);
  }
  return "unknown kind";
}

}  // namespace

const char* SpecialKindName(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      return "FIFO";
    case SpecialKind::kDirectory:
      return "directory";
    case SpecialKind::kDevice:
      return "device";
    case SpecialKind::kSocket:
      return "socket";
  }
  return "?";
}

std::string MakeSpecialFile(const std::string& path, SpecialKind kind, bool behindLink) {
  if (!behindLink || kind == SpecialKind::kDevice) return Make(path, kind);
  const std::string target = path + ".target";
  if (std::string error = Make(target, kind); !error.empty()) return error;
  return ::symlink(target.c_str(), path.c_str()) == 0 ? "" : Failure("symlink", path);
}

bool CallReleasingFifos(const std::vector<std::string>& fifos, const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool released = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.wait_for(lock, kPatience, [&] { return done; })) return;
    released = true;
    while (!done) {
      lock.unlock();
      // A writer that comes and goes lets a reader waiting in open go on,
      // and one waiting in read see the end of the data.
      for (const std::string& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      lock.lock();
      finished.wait_for(lock, kReleaseInterval, [&] { return done; });
    }
  });
  call();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  return released;
}

}  // namespace kvtiff::testing
