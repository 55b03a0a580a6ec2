// Items made in worker processes and taken in order by this one.
//
// produce(i) runs in one of the workers (a copy of this process made when
// the run starts, so it sees everything set up before) and makes item i's
// bytes, or fails with a status and a message. consume(i, bytes) runs here,
// in item order, never for an item after the first that failed. With one
// worker both run here, in turn, and nothing is started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvtiff::tools {

struct WorkItem {
  int status = 0;                   // 0, or the status of a failure
  std::vector<std::uint8_t> bytes;  // the item's bytes; on failure, the message
};

// What stopped a run: the item (or -1 for none: every item was consumed, or
// the workers could not be started), its status and message.
struct WorkStop {
  int item = -1;
  int status = 0;
  std::string message;
  bool workerLost = false;  // the worker making item ended without it (message empty)
};

// Runs items 0 to count - 1. consume returns 0, or a status with *message
// to stop there. A worker that ends without item i's bytes stops the run at
// i with status 1 and workerLost. When it returns, every worker has ended. Worker w makes
// items w, w + workers, ... and runs ahead of consume by at most what its
// pipe holds; startStatus is the status when a worker can't be started.
WorkStop RunOrderedWorkers(
    int count, int workers, std::size_t pipeBuffer, int startStatus,
    const std::function<void(int item, WorkItem* out)>& produce,
    const std::function<int(int item, const WorkItem& in, std::string* message)>& consume);

}  // namespace kvtiff::tools
