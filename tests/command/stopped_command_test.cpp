// A command stopped part way: a write that fails (a file-size limit) or a
// signal in the middle of a write leaves every output name as it was or
// whole, and no temporary file behind; a signal ends the command with its
// own status.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/linked_plugin.h"
#include "system/file_bytes.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

extern char** environ;

namespace kvtiff::tools {
namespace {

class StoppedCommandTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // A clip of frames small files, each of random bytes: drawn at a large
  // --size, each frame's picture file is tens of megabytes.
  void WriteClip(const std::string& folder, int frames) {
    std::filesystem::create_directories(File(folder));
    for (int f = 0; f < frames; ++f) {
      TiffImage im;
      im.width = 16;
      im.height = 12;
      im.rowsPerStrip = 4;
      std::mt19937 random(static_cast<std::uint32_t>(f) + 7);
      im.rows.resize(StoredRowBytes(im) * im.height);
      for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
      std::string error;
      ASSERT_TRUE(WriteTiffFile(File(folder + "/F00" + std::to_string(f) + ".TIF"), im, &error))
          << error;
    }
  }

  // The temporary files the command's writes leave in folder.
  static std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".kvtiff-")) found.push_back(name);
    }
    return found;
  }

  // Starts kvtiff with args, its output thrown away; -1 when it can't.
  static pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"/usr/bin/env", "-u", "KVTIFF_PLUGIN", KVTIFF_TOOL};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  kvtiff::testing::ScratchDrive dir_{"StoppedCommand"};
};

// A render that can't write its file whole (here, past the file-size
// limit) keeps the file it was to replace, and leaves no temporary.
TEST_F(StoppedCommandTest, FailedRenderKeepsTheOldFile) {
  WriteClip("clip", 1);
  const std::string out = File("out/old.ppm");
  std::filesystem::create_directories(File("out"));
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteFileBytes(out, old, nullptr));
  // 1024 blocks of 512 bytes: less than the 1.2 MB picture.
  const ToolRun run = Shell("ulimit -f 1024; " + KvtiffLine({"render", "-y", "--size", "640x640",
                                                             "-o", out, File("clip/F000.TIF")}));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_EQ(ReadBytes(out), old);
  EXPECT_EQ(Temporaries(File("out")), std::vector<std::string>{});
}

// SIGTERM, SIGINT or SIGHUP in the middle of a frame's write, in one
// process or several: the command ends by the signal, the output names
// hold what they held or a whole frame, and no temporary is left.
TEST_F(StoppedCommandTest, SignalsLeaveNoPartOfAFile) {
  WriteClip("clip", 6);
  const std::string clip = File("clip/F000.TIF");
  // The whole pictures, to tell a finished file from a cut one.
  const std::string whole = File("whole");
  std::filesystem::create_directories(whole);
  ASSERT_EQ(Kvtiff({"export", "-q", "--size", "3000x2000", "-o", whole + "/f%d.ppm", clip}).status,
            0);
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  const struct {
    const char* command;
    const char* jobs;
    int signal;
  } cases[] = {
      {"export", "1", SIGTERM}, {"export", "3", SIGINT}, {"export", "2", SIGHUP},
      {"render", "", SIGTERM},  {"render", "", SIGINT},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -j " + c.jobs + ", signal " + std::to_string(c.signal));
    const std::string out = File("out" + std::to_string(n++));
    std::vector<std::string> args = {c.command, "-y", "--size", "3000x2000"};
    if (std::string(c.command) == "export") {
      args.insert(args.end(), {"-j", c.jobs, "-o", out + "/f%d.ppm", clip});
    } else {
      args.insert(args.end(), {"-o", out + "/f0.ppm", clip});
    }
    // The signal comes once a temporary is there with bytes in it; on a
    // busy machine a run may end before one is seen, and is made again.
    int status = 0;
    bool signalled = false;
    for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      // The file a render replaces: kept, or replaced whole.
      if (std::string(c.command) == "render") {
        ASSERT_TRUE(WriteFileBytes(out + "/f0.ppm", old, nullptr));
      }
      const pid_t pid = Start(args);
      ASSERT_GT(pid, 0);
      while (waitpid(pid, &status, WNOHANG) != pid) {
        bool writing = false;
        for (const std::string& name : Temporaries(out)) {
          std::error_code ec;
          writing = writing || std::filesystem::file_size(out + "/" + name, ec) > 0;
        }
        if (writing && !signalled) {
          kill(pid, c.signal);
          signalled = true;
        }
      }
    }
    ASSERT_TRUE(signalled) << "the command ended before a frame's write was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      const std::vector<std::uint8_t> bytes = ReadBytes(e.path().string());
      EXPECT_TRUE(bytes == ReadBytes(whole + "/" + e.path().filename().string()) || bytes == old)
          << e.path() << " holds " << bytes.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace kvtiff::tools
