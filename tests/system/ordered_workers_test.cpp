// Items made in worker processes and taken in order: the order, the stop at
// the first failure whatever finished first, a worker lost mid-item, and no
// worker left behind.

#include "system/ordered_workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kvtiff::tools {
namespace {

std::vector<std::uint8_t> BytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// Every process this one started has been waited for.
void ExpectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A folder of marker files, the way workers (other processes) tell the test
// what they have made.
class Markers {
 public:
  Markers() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kvtiff-ordered-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Markers() { std::filesystem::remove_all(dir_); }
  void Set(int item) const { std::fclose(std::fopen(Path(item).c_str(), "w")); }
  bool IsSet(int item) const { return std::filesystem::exists(Path(item)); }
  // Waits until item is marked; false after a minute without.
  bool WaitFor(int item) const {
    for (int i = 0; i < 60000 && !IsSet(item); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return IsSet(item);
  }

 private:
  std::string Path(int item) const { return (dir_ / std::to_string(item)).string(); }
  std::filesystem::path dir_;
  static inline int count_ = 0;
};

TEST(OrderedWorkers, TakesEveryItemInOrderWhateverTheWorkerCount) {
  for (const int workers : {1, 2, 3, 8, 20}) {
    SCOPED_TRACE(workers);
    std::vector<int> taken;
    const WorkStop stop = RunOrderedWorkers(
        10, workers, 0, 2,
        [](int i, WorkItem* out) {
          // Items of different lengths, the empty one included.
          out->Bytes().Assign(std::string(static_cast<std::size_t>(i) * 1000, char('a' + i)));
        },
        [&](int i, std::span<const std::uint8_t> in, std::string*) {
          EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.end()),
                    BytesOf(std::string(static_cast<std::size_t>(i) * 1000, char('a' + i))));
          taken.push_back(i);
          return 0;
        });
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.item, -1);
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ExpectNoChildLeft();
  }
}

// One worker runs in this process, or with oneApart in a process of its
// own: the same items, in order, and a failure stops both alike.
TEST(OrderedWorkers, OneWorkerApartMakesTheSameItemsElsewhere) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart);
    std::vector<int> taken;
    const std::string self = std::to_string(::getpid());
    const WorkStop stop = RunOrderedWorkers(
        6, 1, 0, 2,
        [](int i, WorkItem* out) {
          if (i == 4) return out->Fail(7, "item 4 failed");
          out->Bytes().Assign(std::to_string(::getpid()));
        },
        [&](int i, std::span<const std::uint8_t> in, std::string*) {
          EXPECT_EQ(std::string(in.begin(), in.end()) == self, !apart);
          taken.push_back(i);
          return 0;
        },
        kWorkSlotBytes, apart);
    EXPECT_EQ(stop.status, 7);
    EXPECT_EQ(stop.item, 4);
    EXPECT_EQ(stop.message, "item 4 failed");
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3}));
    ExpectNoChildLeft();
  }
}

// Item 1 fails only after items 2 and 3 (made by other workers) are made: the
// run still stops at 1, and nothing after it is taken.
TEST(OrderedWorkers, StopsAtTheFirstFailureEvenWhenLaterItemsFinishedFirst) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const Markers made;
    std::vector<int> taken;
    const WorkStop stop = RunOrderedWorkers(
        8, workers, 0, 2,
        [&](int i, WorkItem* out) {
          if (i == 1) {
            if (workers > 1 && !(made.WaitFor(2) && made.WaitFor(3))) ::_exit(3);
            out->Fail(4, "item 1 failed");
            return;
          }
          out->Bytes().Assign("item " + std::to_string(i));
          made.Set(i);
        },
        [&](int i, std::span<const std::uint8_t>, std::string*) {
          taken.push_back(i);
          return 0;
        });
    EXPECT_EQ(stop.item, 1);
    EXPECT_EQ(stop.status, 4);
    EXPECT_EQ(stop.message, "item 1 failed");
    EXPECT_FALSE(stop.workerLost);
    EXPECT_EQ(taken, std::vector<int>{0});
    ExpectNoChildLeft();
  }
}

TEST(OrderedWorkers, AFailedConsumeStopsTheRunAndEndsEveryWorker) {
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    std::vector<int> taken;
    const WorkStop stop = RunOrderedWorkers(
        50, workers, 0, 2, [](int, WorkItem* out) { out->Bytes().Assign("x"); },
        [&](int i, std::span<const std::uint8_t>, std::string* message) {
          taken.push_back(i);
          if (i < 4) return 0;
          *message = "can't write item 4";
          return 2;
        });
    EXPECT_EQ(stop.item, 4);
    EXPECT_EQ(stop.status, 2);
    EXPECT_EQ(stop.message, "can't write item 4");
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4}));
    ExpectNoChildLeft();
  }
}

// Items larger than a worker's slot pass through its pipe, the others
// through the slot, in any mix, the empty one too. An item made a piece at
// a time outgrows the slot with the pieces it has there kept.
TEST(OrderedWorkers, ItemsLargerThanTheSlotPassThroughThePipe) {
  const auto bytesOf = [](int i) {
    std::string s;
    for (std::size_t k = 0; k < static_cast<std::size_t>(i % 4) * 1500; ++k) {
      s.push_back(static_cast<char>('a' + i + k % 7));
    }
    return BytesOf(s);
  };
  for (const std::size_t slotBytes : {std::size_t{0}, std::size_t{1}, std::size_t{3000}}) {
    SCOPED_TRACE(slotBytes);
    std::vector<int> taken;
    const WorkStop stop = RunOrderedWorkers(
        12, 3, 0, 2,
        [&](int i, WorkItem* out) {
          const std::vector<std::uint8_t> bytes = bytesOf(i);
          for (std::size_t at = 0; at < bytes.size(); at += 1000) {
            out->Bytes().Append(
                std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
          }
        },
        [&](int i, std::span<const std::uint8_t> in, std::string*) {
          EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.end()), bytesOf(i));
          taken.push_back(i);
          return 0;
        },
        slotBytes);
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(taken.size(), 12u);
    ExpectNoChildLeft();
  }
}

// A worker starts its next item while its last waits to be taken, and
// makes the next item's bytes only once the last has been taken (they go
// where the last one's lie): while item i is taken, its worker has started
// i + 2 and the other worker, whose item i + 1 is not taken yet, i + 3, and
// neither has made its bytes.
TEST(OrderedWorkers, AWorkerStartsItsNextItemButLeavesTheOneBeingTakenAlone) {
  const auto bytesOf = [](int i) { return BytesOf(std::string(200000, char('a' + i))); };
  const Markers started;
  const Markers made;
  std::vector<int> taken;
  const WorkStop stop = RunOrderedWorkers(
      10, 2, 0, 2,
      [&](int i, WorkItem* out) {
        started.Set(i);
        out->Bytes().Append(bytesOf(i));
        made.Set(i);
      },
      [&](int i, std::span<const std::uint8_t> in, std::string*) {
        for (const int ahead : {i + 2, i + 3}) {
          if (ahead < 10) {
            EXPECT_TRUE(started.WaitFor(ahead)) << ahead;
            EXPECT_FALSE(made.IsSet(ahead)) << ahead;
          }
        }
        EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.end()), bytesOf(i));
        taken.push_back(i);
        return 0;
      });
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ExpectNoChildLeft();
}

// A worker that ends in the middle of item 4 (killed, say) stops the run
// there; the items before it are all taken.
TEST(OrderedWorkers, AWorkerLostMidItemStopsTheRunAtThatItem) {
  std::vector<int> taken;
  const WorkStop stop = RunOrderedWorkers(
      9, 3, 0, 2,
      [](int i, WorkItem* out) {
        if (i == 4) ::_exit(9);
        out->Bytes().Assign("x");
      },
      [&](int i, std::span<const std::uint8_t>, std::string*) {
        taken.push_back(i);
        return 0;
      });
  EXPECT_EQ(stop.item, 4);
  EXPECT_EQ(stop.status, 1);
  EXPECT_TRUE(stop.workerLost);
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3}));
  ExpectNoChildLeft();
}

}  // namespace
}  // namespace kvtiff::tools
