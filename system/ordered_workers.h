// Items made in worker processes and taken in order by this one.
//
// produce(i) runs in one of the workers (a copy of this process made when
// the run starts, so it sees everything set up before) and makes item i's
// bytes, or fails with a status and a message; a worker makes them straight
// in memory it shares with this process (its slot). consume(i, bytes) runs here,
// in item order, never for an item after the first that failed; its bytes
// are valid only during the call (they lie in memory the worker shares with
// this process, and it refills that afterwards). With one worker both run
// here, in turn, and nothing is started.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "system/output_bytes.h"

namespace kvtiff::tools {

// What produce makes of an item.
class WorkItem {
 public:
  int status = 0;  // 0, or the status of a failure

  // Where the item's bytes go (on failure, the message). In a worker, the
  // first call for an item waits until the worker's slot is free (this
  // process has taken the worker's last item) and puts the bytes there:
  // produce does first what needs no bytes, such as drawing a frame.
  OutputBytes& Bytes();
  // Fails with status and message.
  void Fail(int failure, std::string_view message);

 private:
  friend class WorkItemRunner;
  std::function<void(OutputBytes&)> claim_;  // run by the next Bytes(), once
  OutputBytes bytes_;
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
// consume: it starts its next item while its last waits its turn, and makes
// the next item's bytes in the slot once the last has been taken (so a
// worker holds one item's bytes). An item of more than slotBytes is made on
// the worker's heap and goes through its pipe, of pipeBuffer bytes when not
// 0. startStatus is the status when a worker can't be started. With
// oneApart, a single worker is a process of its own too, so that it makes
// its next item while consume waits (on a pipe's reader, say).
inline constexpr std::size_t kWorkSlotBytes = std::size_t{128} << 20;
WorkStop RunOrderedWorkers(int count, int workers, std::size_t pipeBuffer, int startStatus,
                           const std::function<void(int item, WorkItem* out)>& produce,
                           const std::function<int(int item, std::span<const std::uint8_t> bytes,
                                                   std::string* message)>& consume,
                           std::size_t slotBytes = kWorkSlotBytes, bool oneApart = false);

}  // namespace kvtiff::tools
