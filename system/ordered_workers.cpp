#include "system/ordered_workers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "system/system_io.h"

namespace kvtiff::tools {
namespace {

// What a worker writes to its pipe for an item.
struct ItemHeader {
  std::int32_t item;
  std::int32_t status;
  std::uint32_t inSlot;  // 1: the bytes are in the worker's slot; 0: they follow
  std::uint64_t length;
};

// Each worker hands its items over in a slot of memory shared with this
// process, which writes them out from there: a worker makes an item's bytes
// in its slot and is free to start its next item while the one in the slot
// waits its turn; it makes the next item's bytes there only when this
// process, done with the slot, says so through the worker's release pipe.
// An item too large for the slot goes through the worker's pipe. A slot's
// pages are taken as they are first written, and kept for the run.
//
// A started worker, its slot (or nullptr: everything through the pipe) and
// the ends of its release pipe this process holds. Keeping the read end too
// means a release sent to a worker that has ended fills the pipe a little
// rather than failing.
struct Worker {
  WorkerProcess process;
  std::uint8_t* slot = nullptr;
  int releaseRead = -1;
  int releaseWrite = -1;
};

WorkStop Failed(int item, int status, std::span<const std::uint8_t> message) {
  return {item, status, std::string(message.begin(), message.end())};
}

}  // namespace

// Readies a WorkItem for the next item, with what its first Bytes() does.
class WorkItemRunner {
 public:
  static void Start(WorkItem* item, std::function<void(OutputBytes&)> claim) {
    item->status = 0;
    item->bytes_.Clear();
    item->claim_ = std::move(claim);
  }
};

OutputBytes& WorkItem::Bytes() {
  if (claim_) {
    const std::function<void(OutputBytes&)> claim = std::move(claim_);
    claim_ = nullptr;
    claim(bytes_);
  }
  return bytes_;
}

void WorkItem::Fail(int failure, std::string_view message) {
  status = failure;
  Bytes().Assign(message);
}

WorkStop RunOrderedWorkers(int count, int workers, std::size_t pipeBuffer, int startStatus,
                           const std::function<void(int item, WorkItem* out)>& produce,
                           const std::function<int(int item, std::span<const std::uint8_t> bytes,
                                                   std::string* message)>& consume,
                           std::size_t slotBytes, bool oneApart) {
  workers = std::min(workers, count);
  WorkItem item;
  if (workers < 1 || (workers == 1 && !oneApart)) {
    for (int i = 0; i < count; ++i) {
      WorkItemRunner::Start(&item, nullptr);
      produce(i, &item);
      const std::span<const std::uint8_t> bytes = item.Bytes().bytes();
      if (item.status != 0) return Failed(i, item.status, bytes);
      std::string message;
      if (const int status = consume(i, bytes, &message); status != 0) {
        return {i, status, message};
      }
    }
    return {};
  }

  WorkStop stop;
  std::vector<Worker> started;
  const auto fits = [&](const std::uint8_t* slot, std::uint64_t length) {
    return slot != nullptr && length <= slotBytes;
  };
  for (int w = 0; w < workers; ++w) {
    int release[2];
    if (!MakePipe(release)) {
      stop = {-1, startStatus,
              std::string("can't start a worker process: ") + std::strerror(errno)};
      break;
    }
    // Without the memory, the worker's items all go through its pipe.
    std::string unshared;
    auto* const slot =
        slotBytes == 0 ? nullptr : static_cast<std::uint8_t*>(MapShared(slotBytes, &unshared));
    const auto body = [&, w](int fd) {
      // The other workers' pipes are theirs and this process's parent's.
      for (const Worker& other : started) {
        CloseDescriptor(other.process.fd);
        CloseDescriptor(other.releaseRead);
        CloseDescriptor(other.releaseWrite);
        if (other.slot != nullptr) UnmapShared(other.slot, slotBytes);
      }
      CloseDescriptor(release[1]);
      WorkItem made;
      // count may be as large as an int goes: no step past it.
      for (int i = w; i < count; i = (count - i > workers) ? i + workers : count) {
        bool lost = false;
        WorkItemRunner::Start(&made, [&](OutputBytes& bytes) {
          // The slot's last item must have been taken before it is refilled.
          std::uint8_t released = 0;
          if (i >= workers && !ReadAll(release[0], &released, 1)) {
            lost = true;  // this process has stopped: the bytes go on the heap
          } else if (slot != nullptr) {
            bytes.Lend(slot, slotBytes);
          }
        });
        produce(i, &made);
        const OutputBytes& bytes = made.Bytes();
        if (lost) return;
        const bool inSlot = bytes.inLent();
        const ItemHeader header{i, made.status, inSlot ? 1u : 0u, bytes.size()};
        if (!WriteAll(fd, &header, sizeof header) ||
            (!inSlot && !WriteAll(fd, bytes.data(), bytes.size())) || made.status != 0) {
          return;
        }
      }
    };
    std::string error;
    std::optional<WorkerProcess> process = StartWorker(body, pipeBuffer, &error);
    if (!process) {
      CloseDescriptor(release[0]);
      CloseDescriptor(release[1]);
      if (slot != nullptr) UnmapShared(slot, slotBytes);
      stop = {-1, startStatus, error};
      break;
    }
    started.push_back({*process, slot, release[0], release[1]});
  }

  for (int i = 0; stop.status == 0 && i < count; ++i) {
    const int w = i % workers;
    const Worker& worker = started[static_cast<std::size_t>(w)];
    ItemHeader header{};
    std::span<const std::uint8_t> bytes;
    bool received = ReadAll(worker.process.fd, &header, sizeof header) && header.item == i;
    if (received && header.inSlot != 0) {
      received = fits(worker.slot, header.length);
      if (received) bytes = {worker.slot, static_cast<std::size_t>(header.length)};
    } else if (received) {
      // An item longer than this process can hold is as good as lost.
      received = header.length <= std::numeric_limits<std::size_t>::max();
      if (received) {
        OutputBytes& piped = item.Bytes();
        piped.Resize(static_cast<std::size_t>(header.length));
        received = ReadAll(worker.process.fd, piped.data(), piped.size());
        bytes = piped.bytes();
      }
    }
    if (!received) {
      stop = {i, 1, ""};
      stop.workerLost = true;
    } else if (header.status != 0) {
      stop = Failed(i, header.status, bytes);
    } else if (std::string message; const int status = consume(i, bytes, &message)) {
      stop = {i, status, message};
    } else if (count - i > workers) {
      // The worker may refill its slot with its next item.
      const std::uint8_t released = 1;
      (void)WriteAll(worker.releaseWrite, &released, 1);
    }
  }
  // A worker still at work after a stop makes items no one takes.
  for (const Worker& worker : started) {
    CloseDescriptor(worker.process.fd);
    CloseDescriptor(worker.releaseWrite);
    CloseDescriptor(worker.releaseRead);
    if (stop.status != 0) {
      StopWorker(worker.process);
    } else {
      WaitWorker(worker.process);
    }
    if (worker.slot != nullptr) UnmapShared(worker.slot, slotBytes);
  }
  return stop;
}

}  // namespace kvtiff::tools
