// Waiting for the next file of a growing clip: files that appear, are
// written slowly or renamed into place, never come, or stay cut short; with
// inotify and by polling.

#include "session/follow.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "harness/linked_plugin.h"
#include "harness/tiff_fixtures.h"
#include "system/file_bytes.h"
#include "system/system_io.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> SmallTiff() {
  TiffImage image = testing::ImageOf({3, 8, 2, 1, 1, 2, 16, 8}, false);
  image.rows = testing::RandomRows(image, 5);
  std::vector<std::uint8_t> bytes;
  EncodeTiff(image, &bytes, nullptr);
  return bytes;
}

// Appends bytes to path a piece at a time, pausing between pieces.
void WriteSlowly(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t piece,
                 std::chrono::milliseconds pause) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::fwrite(bytes.data() + at, 1, std::min(piece, bytes.size() - at), f);
    std::fflush(f);
    std::this_thread::sleep_for(pause);
  }
  std::fclose(f);
}

class FollowTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string File(const std::string& name) const { return drive_.File(name); }
  bool polling() const { return GetParam(); }
  FrameArrival Wait(
      FolderWatch& watch, const std::string& path, std::chrono::milliseconds quiet,
      const std::function<bool()>& stop = [] { return false; }) {
    const std::int64_t start = MonotonicMilliseconds();
    return WaitForFrame(
        watch, path, quiet, [start] { return start; }, stop);
  }
  testing::ScratchDrive drive_{"follow"};
};

TEST_P(FollowTest, WatchesAsAsked) {
  FolderWatch watch(drive_.path(), polling());
  EXPECT_EQ(watch.usesInotify(), !polling());
}

TEST_P(FollowTest, TakesAFileOnceItIsWhole) {
  const std::vector<std::uint8_t> bytes = SmallTiff();
  FolderWatch watch(drive_.path(), polling());
  const std::string path = File("clip0001.tif");
  // Written in place in pieces while the wait runs: the wait must not take
  // the file before its last byte.
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    WriteSlowly(path, bytes, 97, 20ms);
  });
  const FrameArrival arrival = Wait(watch, path, 5s);
  writer.join();
  EXPECT_EQ(arrival.result, FrameWait::kReady);
  EXPECT_TRUE(arrival.facts.whole);
  EXPECT_EQ(arrival.facts.size, bytes.size());
}

TEST_P(FollowTest, TakesAFileRenamedIntoPlace) {
  const std::vector<std::uint8_t> bytes = SmallTiff();
  FolderWatch watch(drive_.path(), polling());
  const std::string path = File("clip0002.tif");
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(WriteFileBytes(File(".clip0002.tif.part"), bytes, nullptr));
    ASSERT_EQ(std::rename(File(".clip0002.tif.part").c_str(), path.c_str()), 0);
  });
  const FrameArrival arrival = Wait(watch, path, 5s);
  writer.join();
  EXPECT_EQ(arrival.result, FrameWait::kReady);
  EXPECT_EQ(watch.WasRenamedIn("clip0002.tif"), !polling());
  EXPECT_FALSE(watch.WasRenamedIn(".clip0002.tif.part"));
}

TEST_P(FollowTest, EndsWhenNothingComes) {
  FolderWatch watch(drive_.path(), polling());
  const FrameArrival arrival = Wait(watch, File("never.tif"), 300ms);
  EXPECT_EQ(arrival.result, FrameWait::kQuiet);
  EXPECT_FALSE(arrival.exists);
}

TEST_P(FollowTest, EndsOnAFileThatStaysCutShortWithItsReason) {
  const std::vector<std::uint8_t> bytes = SmallTiff();
  const std::string path = File("cut.tif");
  ASSERT_TRUE(WriteFileBytes(path, {bytes.data(), bytes.size() - 10}, nullptr));
  FolderWatch watch(drive_.path(), polling());
  const FrameArrival arrival = Wait(watch, path, 300ms);
  EXPECT_EQ(arrival.result, FrameWait::kQuiet);
  EXPECT_TRUE(arrival.exists);
  EXPECT_NE(arrival.facts.reason.find("past the end of the file"), std::string::npos)
      << arrival.facts.reason;
}

TEST_P(FollowTest, AFileThatKeepsGrowingIsWaitedForBeyondTheQuietSpell) {
  // 40 pieces 25 ms apart: a second in all, against a quiet spell of 300 ms.
  const std::vector<std::uint8_t> bytes = SmallTiff();
  FolderWatch watch(drive_.path(), polling());
  const std::string path = File("slow.tif");
  std::thread writer([&] { WriteSlowly(path, bytes, bytes.size() / 40 + 1, 25ms); });
  std::this_thread::sleep_for(50ms);
  const FrameArrival arrival = Wait(watch, path, 300ms);
  writer.join();
  EXPECT_EQ(arrival.result, FrameWait::kReady) << arrival.facts.reason;
}

TEST_P(FollowTest, StopsWhenAskedAndOnAnInterrupt) {
  FolderWatch watch(drive_.path(), polling());
  std::atomic<int> interrupted{0};
  CatchInterrupts(&interrupted);
  std::thread sender([] {
    std::this_thread::sleep_for(100ms);
    std::raise(SIGINT);
  });
  const FrameArrival arrival =
      Wait(watch, File("never.tif"), 60s, [&] { return interrupted.load() != 0; });
  sender.join();
  CatchInterrupts(nullptr);
  EXPECT_EQ(arrival.result, FrameWait::kStopped);
  EXPECT_EQ(interrupted.load(), 1);
}

// While nothing is due, waiting costs next to nothing: neither a writer of
// another file in the folder nor the awaited file written a byte at a time
// keeps the waiting thread busy (its processor time stays under a tenth of
// the wait's).
TEST_P(FollowTest, WaitingCostsNothingWhileOthersWrite) {
  const auto threadTime = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  for (const bool awaitedGrows : {false, true}) {
    SCOPED_TRACE(awaitedGrows ? "the awaited file grows" : "another file grows");
    const std::string awaited = File(awaitedGrows ? "grows.tif" : "missing.tif");
    FolderWatch watch(drive_.path(), polling());
    std::atomic<std::int64_t> doneAt{-1};
    // A byte at a time, as fast as a writer may: never a whole TIFF file.
    std::thread writer([&] {
      std::FILE* f = std::fopen((awaitedGrows ? awaited : File("other.log")).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      for (const auto end = std::chrono::steady_clock::now() + 1500ms;
           std::chrono::steady_clock::now() < end;) {
        std::fputc('x', f);
        std::fflush(f);
        std::this_thread::yield();
      }
      std::fclose(f);
      doneAt = MonotonicMilliseconds();
    });
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadTime();
    // The quiet spell counts from the writer's end.
    const FrameArrival arrival = WaitForFrame(
        watch, awaited, 300ms, [&] { return doneAt < 0 ? MonotonicMilliseconds() : doneAt.load(); },
        [] { return false; });
    const double used = threadTime() - cpu;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    EXPECT_EQ(arrival.result, FrameWait::kQuiet);
    EXPECT_GT(wall, 1.5);
    EXPECT_LT(used, 0.1 * wall) << used << " s of processor time in " << wall << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(InotifyAndPolling, FollowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Polling" : "Inotify";
                         });

}  // namespace
}  // namespace kvtiff::tools
