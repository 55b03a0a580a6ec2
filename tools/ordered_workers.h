// Items made in worker processes and taken in order by this one.
//
// produce(i) runs in one of the workers (a copy of this process made when
// the run starts, so it sees everything set up before) and makes item i's
// bytes, or fails with a status and a message. consume(i, bytes) runs here,
// in item order, never for an item after the first that failed; its bytes
// are valid only during the call (they lie in memory the worker shares with
// this process, and it refills that afterwards). With one worker both run
// here, in turn, and nothing is started.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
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
// i with status 1 and workerLost; the items before i are all consumed, as
// they would be with one worker. When it returns, every worker has ended.
// Worker w makes items w, w + workers, ... and runs one item ahead of
// consume: it makes its next item while its last waits its turn (so a worker
// holds two items' bytes at most). An item of more than slotBytes goes
// through the worker's pipe, of pipeBuffer bytes when not 0. startStatus is
// the status when a worker can't be started.
inline constexpr std::size_t kWorkSlotBytes = std::size_t{128} << 20;
WorkStop RunOrderedWorkers(int count, int workers, std::size_t pipeBuffer, int startStatus,
                           const std::function<void(int item, WorkItem* out)>& produce,
                           const std::function<int(int item, std::span<const std::uint8_t> bytes,
                                                   std::string* message)>& consume,
                           std::size_t slotBytes = kWorkSlotBytes);

}  // namespace kvtiff::tools
