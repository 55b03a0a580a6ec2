/*
 * Splits numbered items over several worker processes and hands the results to one consumer in
 * item order. Each worker writes its items to a pipe of its own, a fixed header and then the
 * bytes, and the parent reads item i from pipe i % workers, which gives the order back without
 * sorting. The first failure, in making, reading or consuming, ends the reading, and the started
 * workers are then stopped or waited for before the result is returned.
 */
#include "tools/ordered_workers.h"

#include <algorithm>

#include "tools/system_io.h"

namespace kvtiff::tools {
namespace {

// What a worker writes before an item's bytes.
struct ItemHeader {
  std::int32_t item;
  std::int32_t status;
  std::uint32_t length;
};

WorkStop Failed(int item, const WorkItem& produced) {
  return {item, produced.status, std::string(produced.bytes.begin(), produced.bytes.end())};
}

}  // namespace

WorkStop RunOrderedWorkers(
    int count, int workers, std::size_t pipeBuffer, int startStatus,
    const std::function<void(int item, WorkItem* out)>& produce,
    const std::function<int(int item, const WorkItem& in, std::string* message)>& consume) {
  // With 8 workers and 2 items, 2 start. A count of 0 or 1 takes the branch that runs in this
  // process.
  workers = std::min(workers, count);
  WorkItem item;
  if (workers <= 1) {
    for (int i = 0; i < count; ++i) {
      item.status = 0;
      item.bytes.clear();
      produce(i, &item);
      if (item.status != 0) return Failed(i, item);
      std::string message;
      if (const int status = consume(i, item, &message); status != 0) return {i, status, message};
    }
    return {};
  }

  WorkStop stop;
  std::vector<WorkerProcess> started;
  for (int w = 0; w < workers; ++w) {
    const auto body = [&, w](int fd) {
      // The other workers' pipes are theirs and this process's parent's.
      for (const WorkerProcess& other : started) CloseDescriptor(other.fd);
      WorkItem made;
      // With 3 workers, worker 1 makes items 1, 4, 7 and so on.
      for (int i = w; i < count; i += workers) {
        made.status = 0;
        made.bytes.clear();
        produce(i, &made);
        const ItemHeader header{i, made.status, static_cast<std::uint32_t>(made.bytes.size())};
        if (!WriteAll(fd, &header, sizeof header) ||
            !WriteAll(fd, made.bytes.data(), made.bytes.size()) || made.status != 0) {
          return;
        }
      }
    };
    std::string error;
    std::optional<WorkerProcess> worker = StartWorker(body, pipeBuffer, &error);
    if (!worker) {
      // A startStatus other than 0 also keeps the reading loop from indexing workers that never
      // started.
      stop = {-1, startStatus, error};
      break;
    }
    started.push_back(*worker);
  }

  for (int i = 0; stop.status == 0 && i < count; ++i) {
    const int fd = started[static_cast<std::size_t>(i % workers)].fd;
    ItemHeader header{};
    // An item number other than i means the stream is out of step, and is treated like a lost
    // worker.
    bool received = ReadAll(fd, &header, sizeof header) && header.item == i;
    if (received) {
      item.status = header.status;
      item.bytes.resize(header.length);
      received = ReadAll(fd, item.bytes.data(), item.bytes.size());
    }
    if (!received) {
      stop = {i, 1, ""};
      stop.workerLost = true;
    } else if (item.status != 0) {
      stop = Failed(i, item);
    } else if (std::string message; const int status = consume(i, item, &message)) {
      stop = {i, status, message};
    }
  }
  // A worker still at work after a stop makes items no one takes.
  for (const WorkerProcess& worker : started) {
    CloseDescriptor(worker.fd);
    if (stop.status != 0) {
      StopWorker(worker);
    } else {
      WaitWorker(worker);
    }
  }
  return stop;
}

}  // namespace kvtiff::tools
