/*
 * Tests the emulated Windows calls: global memory blocks, the counting and failing of calls,
 * OpenFile's test for existence, and the small string and rectangle helpers. The calls share state
 * outside the fixtures, such as blocks, locks, call counts and an armed failure, so each test runs
 * between two calls of Reset. Memory tests mostly go through allocate, lock, use, unlock and free,
 * and several check that no block is outstanding. File tests make real files in a temporary
 * folder, map a drive letter to it, and read the outcome from both the result and the OFSTRUCT.
 */
#include "platform/windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/non_regular_files.h"
#include "platform/control.h"

namespace kvtiff::platform {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
};

TEST_F(WindowsTest, GlobalAllocGivesZeroFilledFlatBlocksOfAnySize) {
  // 65535, 65536 and 65537 lie on both sides of 64 KiB, the reach of a 16-bit offset; the pointer
  // must run on flat past it.
  for (std::uint32_t size : {1u, 4800u, 65535u, 65536u, 65537u, 300000u}) {
    SCOPED_TRACE(size);
    const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    ASSERT_NE(h, 0u);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    std::uint32_t nonzero = 0;
    for (std::uint32_t i = 0; i < size; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    p[size - 1] = 7;  // the whole block is one flat array
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalFree(h), 0u);
  }
  EXPECT_EQ(OutstandingBlocks(), 0);
}

// Large blocks' storage is kept for later blocks; whatever a freed block
// held never shows in the next one, zero-filled or not, at the same size
// or a smaller one.
TEST_F(WindowsTest, StorageOfFreedBlocksStartsAnew) {
  const std::uint16_t styles[] = {GMEM_MOVEABLE | GMEM_ZEROINIT, GMEM_MOVEABLE};
  for (std::uint32_t size : {300000u, 12000000u}) {
    // A second block of the same size, of four fifths (300000 then 240000) and of one byte more
    // tries storage that fits exactly, with room to spare, and not quite.
    for (std::uint32_t next : {size, size - size / 5, size + 1}) {
      for (const std::uint16_t flags : styles) {
        SCOPED_TRACE(std::to_string(size) + " then " + std::to_string(next));
        const HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(first));
        ASSERT_NE(p, nullptr);
        // 0x3C is neither 0 nor 0xA5, the two values a new block is expected to hold here, so a
        // single byte left over from the first block is counted below.
        std::memset(p, 0x3C, size);
        GlobalUnlock(first);
        ASSERT_EQ(GlobalFree(first), 0u);
        const HGLOBAL second = GlobalAlloc(flags, next);
        auto* q = static_cast<std::uint8_t*>(GlobalLock(second));
        ASSERT_NE(q, nullptr);
        const std::uint8_t want = (flags & GMEM_ZEROINIT) ? 0 : 0xA5;
        std::uint32_t other = 0;
        for (std::uint32_t i = 0; i < next; ++i) other += q[i] != want;
        EXPECT_EQ(other, 0u);
        GlobalUnlock(second);
        EXPECT_EQ(GlobalFree(second), 0u);
      }
    }
  }
  EXPECT_EQ(OutstandingBlocks(), 0);
}

// Windows gives them; the plug-in never asks so much of a strip buffer.
TEST_F(WindowsTest, GlobalAllocRefusesHugeSizes) {
  // One byte above 64 MiB is refused, as is the largest 32-bit size; a refused call returns 0 and
  // leaves no block counted.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (64u << 20) + 1), 0u);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(OutstandingBlocks(), 0);
}

TEST_F(WindowsTest, BlocksWithoutZeroInitAreNotZero) {
  const HGLOBAL h = GlobalAlloc(GMEM_FIXED, 16);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p[0], 0);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(WindowsTest, HandlesAreSmallUniqueAndNotReused) {
  const HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 8);
  // Handles must stay below 0x10000 to fit 16 bits. The next handle must differ from this one even
  // though this one is free by then, or the stale handle would reach the new block.
  EXPECT_LT(a, 0x10000u);
  EXPECT_EQ(GlobalFree(a), 0u);
  const HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(a, b);
  EXPECT_EQ(GlobalLock(a), nullptr);  // freed: no longer a block
  EXPECT_EQ(GlobalFree(a), a);
  EXPECT_EQ(GlobalFree(b), 0u);
}

TEST_F(WindowsTest, LocksAreCountedAlsoPastTheFreeOfALockedBlock) {
  const HGLOBAL locked = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32);
  ASSERT_NE(GlobalLock(locked), nullptr);
  EXPECT_EQ(GlobalFree(locked), 0u);  // freed, as Windows frees it
  EXPECT_EQ(OutstandingBlocks(), 0);
  EXPECT_EQ(OutstandingLocks(), 1);  // but the lock was never released
  // The lock left above would otherwise still be counted, and the count of 2 below would not hold.
  Reset();

  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 32);
  void* first = GlobalLock(h);
  EXPECT_EQ(GlobalLock(h), first);
  EXPECT_EQ(OutstandingLocks(), 2);
  EXPECT_EQ(OutstandingBlocks(), 1);
  EXPECT_NE(GlobalUnlock(h), 0);
  EXPECT_EQ(GlobalUnlock(h), 0);
  EXPECT_EQ(GlobalUnlock(h), 0);  // not locked: nothing to release
  EXPECT_EQ(OutstandingLocks(), 0);
  EXPECT_EQ(GlobalFree(h), 0u);
  EXPECT_EQ(OutstandingBlocks(), 0);
  EXPECT_EQ(GlobalLock(0), nullptr);
  EXPECT_EQ(GlobalFree(12345), 12345u);
}

TEST_F(WindowsTest, FailCallFailsTheNthCallOfItsKindOnly) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string name = "kv_windows_" + std::to_string(::getpid());
  std::ofstream(dir / name) << "x";
  MapDrive('R', dir.string());
  const std::string dosName = "R:\\" + name;
  // The block for the lock call is made before a failure is armed, so it does not use up a counted
  // GlobalAlloc.
  const HGLOBAL spare = GlobalAlloc(GMEM_MOVEABLE, 4);
  struct Call {
    WindowsCall kind;
    std::function<bool()> succeeds;
  };
  // The order matters: the steps further down pick GlobalAlloc, GlobalLock and OpenFile by index
  // 0, 1 and 2. Each entry makes exactly one call of its own kind when it runs, and undoes a
  // successful allocation or lock, so it can be repeated.
  const Call calls[] = {
      {WindowsCall::kGlobalAlloc,
       [] {
         const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
         return h != 0 && GlobalFree(h) == 0;
       }},
      {WindowsCall::kGlobalLock,
       [&] {
         if (GlobalLock(spare) == nullptr) return false;
         GlobalUnlock(spare);
         return true;
       }},
      {WindowsCall::kOpenFile,
       [&] {
         OFSTRUCT of;
         return OpenFile(dosName.c_str(), &of, OF_EXIST) != HFILE_ERROR;
       }},
  };
  for (const Call& failed : calls) {
    SCOPED_TRACE(static_cast<int>(failed.kind));
    // The count starts here and looks only at this kind: the first call succeeds, the second
    // fails, and the third succeeds, as the failure is used up once it has struck.
    FailCall(2, failed.kind);
    for (const Call& other : calls) {
      if (&other != &failed) {
        EXPECT_TRUE(other.succeeds());  // not counted towards 2
      }
    }
    EXPECT_TRUE(failed.succeeds());
    EXPECT_FALSE(failed.succeeds());
    EXPECT_TRUE(failed.succeeds());
    for (const Call& other : calls) EXPECT_TRUE(other.succeeds());
  }
  // kAny counts failable calls only, of whatever kind.
  FailCall(3);
  // lstrlen is not failable and so not counted, which makes GlobalAlloc call 1, OpenFile call 2,
  // and GlobalLock call 3, the one that fails. The lock after it succeeds again.
  EXPECT_EQ(lstrlen("abc"), 3);
  EXPECT_TRUE(calls[0].succeeds());  // GlobalAlloc (and GlobalFree, not failable)
  EXPECT_TRUE(calls[2].succeeds());
  EXPECT_FALSE(calls[1].succeeds());
  EXPECT_TRUE(calls[1].succeeds());
  // A kind without a way to fail is never failed; nor is anything else.
  FailCall(1, WindowsCall::kLstrlen);
  EXPECT_EQ(lstrlen("abc"), 3);
  for (const Call& other : calls) EXPECT_TRUE(other.succeeds());
  FailCall(1, WindowsCall::kGlobalAlloc);
  // Zero withdraws the failure armed just before; without it the next GlobalAlloc would be the
  // first of its kind and would fail.
  FailCall(0);
  EXPECT_TRUE(calls[0].succeeds());
  GlobalFree(spare);
  std::filesystem::remove(dir / name);
}

TEST_F(WindowsTest, CountsEveryCall) {
  char text[8];
  Rect r;
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
  GlobalLock(h);
  GlobalUnlock(h);
  GlobalFree(h);
  lstrlen("a");
  lstrcpy(text, "a");
  SetRect(&r, 0, 0, 1, 1);
  UnlockSegment(0xFFFF);
  UnlockSegment(0xFFFF);
  EXPECT_EQ(CallCount(WindowsCall::kGlobalAlloc), 1);
  EXPECT_EQ(CallCount(WindowsCall::kGlobalLock), 1);
  EXPECT_EQ(CallCount(WindowsCall::kGlobalUnlock), 1);
  EXPECT_EQ(CallCount(WindowsCall::kGlobalFree), 1);
  EXPECT_EQ(CallCount(WindowsCall::kLstrlen), 1);
  EXPECT_EQ(CallCount(WindowsCall::kLstrcpy), 1);
  EXPECT_EQ(CallCount(WindowsCall::kSetRect), 1);
  EXPECT_EQ(CallCount(WindowsCall::kUnlockSegment), 2);
  // Seven kinds are called once and UnlockSegment twice, which makes 9. Of these only GlobalAlloc
  // and GlobalLock count as failable, hence 2.
  EXPECT_EQ(CallCount(), 9);
  EXPECT_EQ(FailableCallCount(), 2);
  ResetCounters();
  EXPECT_EQ(CallCount(), 0);
  EXPECT_EQ(FailableCallCount(), 0);
}

class OpenFileTest : public WindowsTest {
 protected:
  void SetUp() override {
    // The base's Reset comes first, before drive C: is mapped to the new folder.
    WindowsTest::SetUp();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/kv_openfile_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/sub");
    std::ofstream(dir_ + "/sub/CLIP007.TIF") << "II*";
    MapDrive('C', dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    WindowsTest::TearDown();
  }
  std::string dir_;
};

TEST_F(OpenFileTest, TestsExistenceThroughTheDriveTable) {
  struct Case {
    const char* name;
    bool exists;
    std::uint16_t errorCode;
  };
  const Case cases[] = {
      {"C:\\sub\\CLIP007.TIF", true, 0},
      {"c:\\sub\\CLIP007.TIF", true, 0},
      {"C:\\sub\\CLIP008.TIF", false, 2},
      {"C:\\sub\\clip007.tif", false, 2},  // names are not case-folded
      {"C:\\sub", false, 5},               // a directory is no file
      {"E:\\sub\\CLIP007.TIF", false, 2},  // drive not mapped
      {"CLIP007.TIF", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OFSTRUCT of;
    // Filled beforehand, so that the checks on cBytes and nErrCode pass only if OpenFile wrote
    // them, on failures as well. szPathName has to repeat the name as given, lower-case drive
    // letter included.
    std::memset(&of, 0x5A, sizeof(of));
    const HFILE result = OpenFile(c.name, &of, OF_EXIST);
    EXPECT_EQ(result != HFILE_ERROR, c.exists);
    EXPECT_GE(result, HFILE_ERROR);
    EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(of.nErrCode, c.errorCode);
    EXPECT_STREQ(of.szPathName, c.name);
  }
}

// Only regular files exist for OF_EXIST; whatever else sits at the name is
// looked at without a wait (a FIFO without a writer) and never read.
TEST_F(OpenFileTest, NoRegularFileIsNoFile) {
  using kvtiff::testing::SpecialKind;
  std::filesystem::create_symlink(dir_ + "/sub/CLIP007.TIF", dir_ + "/sub/LINK.TIF");
  std::filesystem::create_symlink(dir_ + "/sub/GONE.TIF", dir_ + "/sub/DANGLING.TIF");
  // A link to itself cannot be resolved, and like the dangling one it gives error 2, while
  // something present that is not a regular file gives 5.
  std::filesystem::create_symlink("LOOP.TIF", dir_ + "/sub/LOOP.TIF");
  MapDrive('D', "/dev");
  struct Case {
    std::string name;
    bool exists;
    std::uint16_t errorCode;
  };
  std::vector<Case> cases = {
      {"C:\\sub\\LINK.TIF", true, 0},  // a link to a regular file is one
      {"C:\\sub\\DANGLING.TIF", false, 2},
      {"C:\\sub\\LOOP.TIF", false, 2},
      {"D:\\null", false, 5},
      {"D:\\zero", false, 5},
  };
  std::vector<std::string> fifos;
  for (SpecialKind kind : kvtiff::testing::kSpecialKinds) {
    for (const bool behindLink : {false, true}) {
      const std::string name =
          std::string(kvtiff::testing::SpecialKindName(kind)) + (behindLink ? "L" : "");
      const std::string path = dir_ + "/sub/" + name;
      ASSERT_EQ(kvtiff::testing::MakeSpecialFile(path, kind, behindLink), "");
      // Behind a link the pipe itself sits at the path with .target added, and that is the name to
      // release if the call waits on it.
      if (kind == SpecialKind::kFifo) fifos.push_back(behindLink ? path + ".target" : path);
      cases.push_back({"C:\\sub\\" + name, false, 5});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OFSTRUCT of;
    std::memset(&of, 0x5A, sizeof(of));
    HFILE result = 0;
    EXPECT_FALSE(kvtiff::testing::CallReleasingFifos(fifos, [&] {
      result = OpenFile(c.name.c_str(), &of, OF_EXIST);
    })) << "OpenFile waited on a FIFO";
    EXPECT_EQ(result != HFILE_ERROR, c.exists);
    EXPECT_EQ(of.nErrCode, c.errorCode);
  }
}

// The structure holds 127 characters and the zero: a longer name is never
// found, though the file is there.
TEST_F(OpenFileTest, ANameTheStructureCannotHoldIsNeverFound) {
  for (const int length : {127, 128, 200}) {
    SCOPED_TRACE(length);
    const std::string file = std::string(static_cast<std::size_t>(length) - 3, 'n');
    std::ofstream(dir_ + "/" + file) << "II*";
    OFSTRUCT of;
    const HFILE result = OpenFile(("C:\\" + file).c_str(), &of, OF_EXIST);
    EXPECT_EQ(result != HFILE_ERROR, length < kOfsPathNameSize);
    EXPECT_EQ(of.nErrCode, length < kOfsPathNameSize ? 0 : 13);
  }
}

TEST_F(OpenFileTest, RefusesOtherStylesAndNullArguments) {
  OFSTRUCT of;
  std::memset(&of, 0x5A, sizeof(of));
  // A style other than OF_EXIST is refused although the file is there, before cBytes is written.
  EXPECT_EQ(OpenFile("C:\\sub\\CLIP007.TIF", &of, OF_READ), HFILE_ERROR);
  EXPECT_EQ(of.cBytes, 0x5A);  // untouched
  EXPECT_EQ(OpenFile(nullptr, &of, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(OpenFile("C:\\sub\\CLIP007.TIF", nullptr, OF_EXIST), HFILE_ERROR);
}

TEST_F(WindowsTest, StringsAndRectangles) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(lstrcpy(buffer, "CLIP"), buffer);
  EXPECT_STREQ(buffer, "CLIP");
  // CLIP and its zero fill indexes 0 to 4, so index 5 is the first byte that lstrcpy must leave
  // alone.
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(lstrcpy(buffer, ""), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(lstrcpy(nullptr, "a"), nullptr);
  EXPECT_EQ(lstrcpy(buffer, nullptr), nullptr);
  EXPECT_EQ(lstrlen("CLIP007"), 7);
  EXPECT_EQ(lstrlen(""), 0);
  EXPECT_EQ(lstrlen(nullptr), 0);
  Rect r{9, 9, 9, 9};
  SetRect(&r, -1, 2, 300, 32767);
  EXPECT_EQ(r.left, -1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 32767);
  SetRect(nullptr, 0, 0, 0, 0);
}

}  // namespace
}  // namespace kvtiff::platform
