// The Windows layer held to the real one: one table of behaviours, run
// against our own calls on Linux and, in the Windows build under Wine,
// against kernel32's and user32's through the same counting layer. Each row
// says what Windows does; where our calls answer otherwise on purpose, the
// row says what they answer and the README's table says why.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace kvtiff::platform {
namespace {

#if defined(_WIN32)
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// A folder of files for OpenFile, named as the layer takes names: through
// drive C: on Linux, by its real name on Windows.
class Folder {
 public:
  // The folder's name is fixed, so whatever an earlier run left there is removed first. The
  // subfolder sub is what the directory row asks for.
  Folder() {
    path_ = (std::filesystem::temp_directory_path() / "kvb").string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ + "/sub");
#if defined(_WIN32)
    path_ = std::filesystem::path(path_).make_preferred().string();
    prefix_ = path_;
#else
    // The layer takes drive-letter names, so on Linux C: stands for the folder itself: Name gives
    // C:\CLIP007.TIF for the file CLIP007.TIF in it.
    MapDrive('C', path_);
    prefix_ = "C:";
#endif
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // The name, as the layer takes it, of a file in the folder (made when
  // make holds).
  std::string Name(const std::string& file, bool make) const {
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before OpenFile looks for it.
    if (make) std::ofstream(path_ + "/" + file) << "II*";
    return prefix_ + "\\" + file;
  }
  // A file name that makes the whole name length characters long.
  std::string Filling(std::size_t length) const {
    const std::size_t used = prefix_.size() + 1 + 4;
    return std::string(length - used, 'n') + ".tif";
  }

 private:
  std::string path_;
  std::string prefix_;
};

// One behaviour and its expected outcome as text, so that a mismatch shows at which step the
// answers part. A null ours means that the windows text holds on both systems.
struct Row {
  const char* behaviour;
  std::function<std::string(const Folder&)> run;  // what happened, in words
  const char* windows;                            // what Windows does
  const char* ours = nullptr;                     // ours, where it differs
};

// Takes one block through its whole life and puts each step into words. GlobalUnlock gives 0 when
// the last lock is gone and GlobalFree gives 0 on success, hence the comparisons with 0. A block
// of 0 bytes is expected to yield no pointer, so it skips the reading and writing and goes
// straight to GlobalFree.
std::string AllocLockFree(WindowsFlags flags, std::uint32_t bytes) {
  const HGLOBAL h = GlobalAlloc(flags, bytes);
  if (h == 0) return "no block";
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  std::string what = "block";
  if (p == nullptr) {
    what += ", no lock";
  } else {
    bool zero = true;
    for (std::uint32_t i = 0; i < bytes; ++i) zero = zero && p[i] == 0;
    what += zero ? ", zero" : ", not zero";
    p[bytes - 1] = 1;  // the last byte is the block's
    what += GlobalUnlock(h) == 0 ? ", unlocked" : ", still locked";
  }
  what += GlobalFree(h) == 0 ? ", freed" : ", not freed";
  return what;
}

std::string Exists(const std::string& name, bool showPath = false) {
  OFSTRUCT of;
  // The filler shows up in the text if OpenFile leaves a field alone: an untouched nErrCode would
  // read 23130 (0x5A5A) and cBytes 90.
  std::memset(&of, 0x5A, sizeof(of));
  const HFILE result = OpenFile(name.c_str(), &of, OF_EXIST);
  std::string what = result != HFILE_ERROR ? "found" : "not found";
  what += ", error " + std::to_string(of.nErrCode);
  if (of.cBytes != sizeof(OFSTRUCT)) what += ", cBytes " + std::to_string(of.cBytes);
  if (showPath) {
    // The length is bounded by the array in case no closing zero was written. Only the part after
    // the last backslash is shown, since the folder differs between systems; without a backslash,
    // npos + 1 wraps to 0 and the whole name stays.
    const std::string path(of.szPathName, strnlen(of.szPathName, sizeof(of.szPathName)));
    what += ", as " + path.substr(path.find_last_of('\\') + 1);
  }
  return what;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"GlobalAlloc of 0 bytes", [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE, 0); },
       "block, no lock, freed"},
      {"GlobalAlloc of 1 byte, zero-filled",
       [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE | GMEM_ZEROINIT, 1); },
       "block, zero, unlocked, freed"},
      {"GlobalAlloc of an odd size, zero-filled",
       [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE | GMEM_ZEROINIT, 4099); },
       "block, zero, unlocked, freed"},
      {"GlobalAlloc of 64 KiB + 1, zero-filled",
       [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE | GMEM_ZEROINIT, 65537); },
       "block, zero, unlocked, freed"},
      {"GlobalAlloc of 16 MiB, zero-filled",
       [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE | GMEM_ZEROINIT, 16u << 20); },
       "block, zero, unlocked, freed"},
      {"GlobalAlloc of 16 MiB without GMEM_ZEROINIT",
       [](const Folder&) { return AllocLockFree(GMEM_MOVEABLE, 16u << 20); },
       "block, zero, unlocked, freed", "block, not zero, unlocked, freed"},
      {"two locks, two unlocks",
       [](const Folder&) {
         // Two locks need two unlocks: the first returns 1 as one lock remains, the second 0, and
         // the third finds nothing locked and returns 0 again.
         const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
         void* first = GlobalLock(h);
         const bool same = GlobalLock(h) == first;
         const int a = GlobalUnlock(h);
         const int b = GlobalUnlock(h);
         const int c = GlobalUnlock(h);
         GlobalFree(h);
         return std::string(same ? "same bytes" : "other bytes") + ", unlocks " +
                std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
       },
       "same bytes, unlocks 1 0 0"},
      {"GlobalLock, GlobalUnlock and GlobalFree of a freed handle",
       [](const Folder&) {
         const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
         GlobalFree(h);
         std::string what = GlobalLock(h) == nullptr ? "no lock" : "locked";
         what += GlobalUnlock(h) == 0 ? ", unlock 0" : ", unlock nonzero";
         // GlobalFree hands the handle back when it refuses, so a result equal to h marks the
         // second free as refused.
         what += GlobalFree(h) == h ? ", free refused" : ", freed";
         return what;
       },
       "no lock, unlock 0, free refused"},
      {"GlobalLock and GlobalFree of the null handle",
       [](const Folder&) {
         std::string what = GlobalLock(0) == nullptr ? "no lock" : "locked";
         what += GlobalFree(0) == 0 ? ", free gives null" : ", free refused";
         return what;
       },
       "no lock, free gives null"},
      {"GlobalFree of a locked block",
       [](const Folder&) {
         const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
         GlobalLock(h);
         std::string what = GlobalFree(h) == 0 ? "freed" : "refused";
         // The block goes although its lock was not paired with an unlock, and the count still
         // holds that 1 until the Reset after the row.
         what += ", locks outstanding " + std::to_string(OutstandingLocks());
         return what;
       },
       "freed, locks outstanding 1"},
      {"OpenFile OF_EXIST of a file",
       [](const Folder& f) { return Exists(f.Name("CLIP007.TIF", true), true); },
       "found, error 0, as CLIP007.TIF"},
      {"OpenFile OF_EXIST of a missing file",
       [](const Folder& f) { return Exists(f.Name("CLIP008.TIF", false)); }, "not found, error 2"},
      {"OpenFile OF_EXIST of a directory",
       [](const Folder& f) { return Exists(f.Name("sub", false)); }, "not found, error 5"},
      {"OpenFile OF_EXIST of a missing drive", [](const Folder&) { return Exists("Q:\\A.TIF"); },
       "not found, error 2"},
      {"OpenFile OF_EXIST of a name of 127 characters",
       [](const Folder& f) { return Exists(f.Name(f.Filling(127), true)); }, "found, error 0"},
      {"OpenFile OF_EXIST of a name of 128 characters",
       [](const Folder& f) { return Exists(f.Name(f.Filling(128), true)); }, "not found, error 13"},
      {"OpenFile OF_EXIST of a name of 259 characters",
       [](const Folder& f) { return Exists(f.Name(f.Filling(259), false)); },
       "not found, error 13"},
      {"OpenFile OF_EXIST of a name of 300 characters",
       [](const Folder& f) { return Exists(f.Name(f.Filling(300), false)); },
       "not found, error 206"},
      {"OpenFile OF_EXIST of a name with forward slashes",
       [](const Folder& f) {
         // The answer must come back with backslashes: Exists cuts the path at its last one, so a
         // path left in slashes would be shown whole and not match.
         std::string name = f.Name("CLIP007.TIF", true);
         for (char& c : name) {
           if (c == '\\') c = '/';
         }
         return Exists(name, true);
       },
       "found, error 0, as CLIP007.TIF"},
      {"OpenFile OF_EXIST of a name with a trailing dot",
       [](const Folder& f) { return Exists(f.Name("CLIP007.TIF", true) + ".", true); },
       "found, error 0, as CLIP007.TIF"},
      {"lstrlen and lstrcpy of null",
       [](const Folder&) {
         char buffer[4] = "ab";
         std::string what = "lstrlen " + std::to_string(lstrlen(nullptr));
         what += lstrcpy(nullptr, "a") == nullptr ? ", to null: null" : ", to null: copied";
         what += lstrcpy(buffer, nullptr) == nullptr ? ", from null: null" : ", from null: copied";
         return what;
       },
       "lstrlen 0, to null: null, from null: null"},
      {"SetRect of 16-bit values, and of null",
       [](const Folder&) {
         // The nines show up in the text for a side that SetRect leaves unset; 32767 is the
         // largest signed 16-bit value.
         Rect r{9, 9, 9, 9};
         SetRect(&r, -1, 2, 300, 32767);
         SetRect(nullptr, 0, 0, 0, 0);
         return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                std::to_string(r.right) + " " + std::to_string(r.bottom);
       },
       "-1 2 300 32767"},
  };
  return rows;
}

TEST(WindowsBehaviourTest, EveryRowAsWindowsDoesOrAsListed) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.behaviour);
    // The counts are shared by the rows, so each row starts from Reset; the second Reset clears
    // what it leaves, such as the lock on a block freed while locked.
    Reset();
    const Folder folder;
    // On Linux the ours text wins where a row has one: 16 MiB without GMEM_ZEROINIT is expected to
    // be not zero here and zero on Windows.
    const char* want = (!kOnWindows && row.ours != nullptr) ? row.ours : row.windows;
    EXPECT_EQ(row.run(folder), want);
    Reset();
  }
}

}  // namespace
}  // namespace kvtiff::platform
