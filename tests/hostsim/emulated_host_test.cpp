/*
 * Exercises the emulated host from the plug-in's side, with the tests themselves calling the host
 * services. The fixture builds a host around two fake entry points, maps drive C: to a scratch
 * folder, writes two files there and imports one; tests then compare what the services return with
 * what the host counts as outstanding. The fakes leave what they were handed in g_seen, for the
 * test to check after the call. Misuse is expected to stop the process, so it is checked in death
 * tests, whose child process leaves the parent's host unchanged. With relocation on, a service
 * call moves the relocatable blocks, so an address has to be taken from its handle again after any
 * such call.
 */
#include "hostsim/emulated_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/sanitizers.h"
#include "harness/non_regular_files.h"
#include "host/records.h"
#include "host/services.h"
#include "platform/control.h"

namespace kvtiff::hostsim {
namespace {

// The XREF resource as a plug-in carries it: two entries, the second with
// the sequence flag.
constexpr std::uint8_t kXref[32] = {
    0,   0,   1,   0,                                                        //
    'F', 'F', 'I', 'T', 'F', 'F', 'I', 'T', 'T', 'C', 'I', 'P', 0x10, 0xE0,  //
    'F', 'I', 'T', 'N', 'F', 'I', 'T', 'N', 'S', 'C', 'I', 'P', 0x1A, 0xE0};

const std::uint8_t* FindFakeResource(const char* typeName, std::int16_t id, std::uint32_t* size) {
  // On a miss the size is left unwritten, so a caller may look at it only after a result that
  // isn't null.
  if (std::strcmp(typeName, "XREF") != 0 || id != 1000) return nullptr;
  *size = sizeof(kXref);
  return kXref;
}

// What the fake entry points saw.
struct Seen {
  // Kept as an address, not as bytes: the test resolves it after the call to see that the block is
  // gone by then.
  HostAddress infoBlock = 0;
  std::uint8_t infoTail[6] = {};
  // The request arrives by value, but its rectangle lies behind an address, so the fake copies the
  // rectangle separately while the call is running.
  VideoRequest request{};
  Rect destRect{};
};
// The entry points take no context argument, so a global is their way to reach the test. It isn't
// reset between tests: read it only after a call made in the same test.
Seen g_seen;

std::uint8_t FakeGetInfo(std::int16_t /*importId*/, HostAddress info) {
  g_seen.infoBlock = info;
  std::uint8_t* p = HostResolve(info, image_info::kSize);
  // Copied before anything is stored in the block, so that the test sees bytes 16 to 21 as the
  // host handed them over.
  std::memcpy(g_seen.infoTail, p + 16, 6);
  StoreRect(p + image_info::kBounds, Rect{0, 0, 320, 100});
  StoreI32(p + image_info::kDuration, 3600);
  StoreI16(p + image_info::kDepth, 24);
  StoreI16(p + image_info::kReadFromFile, 1);
  // An arbitrary result, different from the 5 of FakeGetVideo, that the test expects back
  // unchanged.
  return 7;
}

std::uint8_t FakeGetVideo(VideoRequest request) {
  g_seen.request = request;
  g_seen.destRect = LoadRect(HostResolve(LoadU32(request.bytes + video_request::kDestRect), 8));
  return 5;
}

// The entry points not set here keep the defaults of PluginModule; the tests go through GetInfo
// and GetVideo alone.
PluginModule FakePlugin() {
  PluginModule module;
  module.FindPluginResource = FindFakeResource;
  module.XGETINFO = FakeGetInfo;
  module.XGETVIDEO = FakeGetVideo;
  return module;
}

// Consecutive values starting at first, so that a byte read tells the offset it came from: in
// Bytes(100) the byte at offset 40 is 40, and Bytes(7, 3) ends in 9. Values wrap after 255, so
// this holds for runs of up to 256 bytes.
std::vector<std::uint8_t> Bytes(std::uint32_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a host of its
// own. The host is built with the object, before SetUp runs, and goes with it after TearDown,
// which keeps two hosts from living at once.
class EmulatedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Reset();
    // A writable array, since mkdtemp replaces the six X's in place.
    char pattern[] = "/tmp/kv_hostsim_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    platform::MapDrive('C', dir_);
    // The bytes 0 to 99. The read tests rely on both the length of 100 and the value at each
    // offset.
    const std::vector<std::uint8_t> data = Bytes(100);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything opens it.
    std::ofstream(dir_ + "/IMAGE.TIF", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    std::ofstream(dir_ + "/OTHER.TIF", std::ios::binary) << "other";
    // The drive must be mapped by now: ImportLocalFile turns a path under a mapped folder into a
    // drive name and refuses one that lies under none.
    image_ = *host_.ImportLocalFile(dir_ + "/IMAGE.TIF", false);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    platform::Reset();
  }

  // Both values are read from the import's record, as a plug-in would get them. HostOpenNamedFile
  // takes the pair and stops the process when it belongs to no live import.
  std::int16_t VolumeRef() { return LoadI16(host_.RecordBytes(image_).data() + 6); }
  std::int32_t DirectoryId() { return LoadI32(host_.RecordBytes(image_).data() + 8); }

  // Relocation is off until a test turns it on, so tests that leave it alone may keep addresses
  // across service calls.
  EmulatedHost host_{FakePlugin()};
  std::string dir_;
  std::int16_t image_ = 0;
};

// --- Globals, type table, band map ---

TEST_F(EmulatedHostTest, GlobalsHoldTheTypeTableAndTheBandMap) {
  const HostAddress globals = HostGetGlobals();
  ASSERT_NE(globals, kNullAddress);
  const std::uint8_t* g = HostResolve(globals, host_globals::kSize);
  const HostHandle typeTable = LoadU32(g + host_globals::kTypeTable);
  EXPECT_EQ(LoadI16(g + host_globals::kBandMapId), host_.bandMapId());
  EXPECT_EQ(g[138], 0xA5);  // the id lies at the odd offset only

  // The table is the resource without its first two bytes: 32 - 2 = 30 bytes.
  const std::uint8_t* table = BlockBytes(typeTable, sizeof(kXref) - 2);
  EXPECT_EQ(std::memcmp(table, kXref + 2, sizeof(kXref) - 2), 0);

  const HostHandle band = HostGetPixelMap(host_.bandMapId());
  // Resolves the header alone; the pixels after it are checked separately below.
  const std::uint8_t* map = BlockBytes(band, pixel_map::kPixels);
  EXPECT_EQ(LoadI16(map + pixel_map::kRowBytes), 8000);
  EXPECT_EQ(LoadI16(map + pixel_map_header::kWidth), 2000);
  EXPECT_EQ(LoadI16(map + pixel_map_header::kHeight), 32);
  // The exact size must resolve: 2000 pixels of 4 bytes make a row of 8000, and 32 rows make
  // 256000 bytes. One byte more has to stop the process, which shows that the bounds check is
  // exact and not rounded up.
  HostResolve(MasterPointer(band) + pixel_map::kPixels, 32 * 8000);
  EXPECT_DEATH(HostResolve(MasterPointer(band) + pixel_map::kPixels, 32 * 8000 + 1),
               "bad host address in a plug-in access: 256001 bytes");
  // 31 bytes, one more than the table holds.
  EXPECT_DEATH(BlockBytes(typeTable, sizeof(kXref) - 1), "bad host address");
}

// A plain TEST, not the fixture: the fixture's own host would already be the first, and the check
// that no host lives could not be made.
TEST(EmulatedHostSetUpDeathTest, BadSetUpsStopTheProcess) {
  // The hosts in these statements are built in the child process, so none of them is left living
  // in the parent for the checks that follow.
  EXPECT_DEATH(
      {
        EmulatedHost first(FakePlugin());
        EmulatedHost second(FakePlugin());
      },
      "a second EmulatedHost");
  // 32 x 1023 is 32736 bytes, 28 short of the minimum; 1024 gives 32768 and is accepted below.
  EXPECT_DEATH(EmulatedHost small(FakePlugin(), 1023), "less than 32764 bytes");
  EXPECT_DEATH(EmulatedHost bare(PluginModule{}), "no XREF resource");
  EXPECT_DEATH(HostGetGlobals(), "HostGetGlobals called while no EmulatedHost lives");
  // Comes last because this host lives in the parent until the end of the test, and a living host
  // would defeat the HostGetGlobals check above.
  EmulatedHost smallest(FakePlugin(), 1024);  // 32 x 1024 bytes are enough
}

// --- Memory ---

TEST_F(EmulatedHostTest, NewHandleAndNewPointerRefuseBadSizesAndDoNotZeroFill) {
  struct Case {
    std::int32_t size;
    bool given;
  };
  // The sizes sit on both sides of each limit: 0 against 1, and one byte past kMaxHostBlock. 70000
  // shows that a size isn't cut to 16 bits, which would leave 4464.
  for (const Case& c : {Case{-1, false}, Case{0, false}, Case{INT32_MIN, false}, Case{1, true},
                        Case{70000, true}, Case{kMaxHostBlock + 1, false}}) {
    SCOPED_TRACE(c.size);
    const HostHandle h = HostNewHandle(c.size);
    const HostAddress p = HostNewPointer(c.size);
    // A refusal is a zero result, and it must leave the outstanding counts at zero as well.
    EXPECT_EQ(h != 0, c.given);
    EXPECT_EQ(p != 0, c.given);
    EXPECT_EQ(host_.OutstandingHandles(), c.given ? 1 : 0);
    EXPECT_EQ(host_.OutstandingPointers(), c.given ? 1 : 0);
    if (!c.given) continue;
    // Converted only here, after the refused sizes, the negative ones among them, have been
    // skipped.
    const std::uint32_t size = static_cast<std::uint32_t>(c.size);
    const std::uint8_t* hb = BlockBytes(h, size);
    const std::uint8_t* pb = HostResolve(p, size);
    // Each byte of a new block, the last included, must hold the fill value 0xA5. A plug-in that
    // relies on zeroed memory then shows itself.
    EXPECT_EQ(std::count(hb, hb + size, 0xA5), c.size);
    EXPECT_EQ(std::count(pb, pb + size, 0xA5), c.size);
    HostDisposeHandle(h);
    HostDisposePointer(p);
    EXPECT_EQ(host_.OutstandingHandles(), 0);
    EXPECT_EQ(host_.OutstandingPointers(), 0);
  }
}

TEST_F(EmulatedHostTest, DisposingWhatIsNoBlockOfThePlugInStopsTheProcess) {
  const HostHandle h = HostNewHandle(8);
  const HostAddress p = HostNewPointer(8);
  // Both blocks are still live for these checks, so what stops the process is the wrong kind of
  // value, not a block already freed.
  EXPECT_DEATH(HostDisposeHandle(0), "HostDisposeHandle: 0x00000000 is no live handle");
  EXPECT_DEATH(HostDisposePointer(h), "HostDisposePointer: .* is a handle");
  EXPECT_DEATH(HostDisposeHandle(p), "no live handle");
  // The record's handle is live and valid, but its owner is the host; a plug-in may use it and not
  // dispose of it.
  EXPECT_DEATH(HostDisposeHandle(HostGetFileRecord(image_)), "one of the host's blocks");
  // The first disposal is in order. The second one names a handle that was once good, and the
  // message has to say that it was freed.
  HostDisposeHandle(h);
  EXPECT_DEATH(HostDisposeHandle(h), "no live handle.*freed");
  HostDisposePointer(p);
}

TEST_F(EmulatedHostTest, AStoredDescriptionBelongsToTheHost) {
  const HostHandle d = HostNewHandle(100);
  EXPECT_EQ(host_.OutstandingHandles(), 1);
  // Storing the handle in the record is what passes ownership, with no service call to announce
  // it. The host must find it there when it is next asked for its counts: outstanding handles go
  // from 1 to 0 although nothing was freed.
  StoreU32(
      BlockBytes(HostGetFileRecord(image_), import_record::kSize) + import_record::kDescription, d);
  EXPECT_EQ(host_.StoredDescription(image_), d);
  EXPECT_EQ(host_.OutstandingHandles(), 0);  // the host's now
  EXPECT_DEATH(HostDisposeHandle(d), "the description stored in an import's record");
  // Removing the import frees the description along with it, so the plug-in must not use the
  // handle afterwards.
  host_.RemoveImport(image_);
  EXPECT_EQ(host_.OutstandingHandles(), 0);
  EXPECT_DEATH(MasterPointer(d), "bad host address.*freed");
}

// --- Relocation ---

TEST_F(EmulatedHostTest, RelocationMovesEveryRelocatableBlockAtEveryCall) {
  const HostHandle h = HostNewHandle(64);
  const std::vector<std::uint8_t> data = Bytes(64, 1);
  std::memcpy(BlockBytes(h, 64), data.data(), 64);
  const HostHandle record = HostGetFileRecord(image_);
  const HostHandle band = HostGetPixelMap(host_.bandMapId());
  const HostAddress globals = HostGetGlobals();
  const HostHandle table = LoadU32(HostResolve(globals, 58) + host_globals::kTypeTable);
  // One handle the plug-in made and three of the host's: relocation has to cover both kinds.
  const std::vector<HostHandle> handles = {h, record, band, table};

  std::vector<HostAddress> before;
  for (HostHandle x : handles) before.push_back(MasterPointer(x));
  // The control: with relocation off, a service call leaves the addresses as they were.
  HostGetGlobals();
  for (std::size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(MasterPointer(handles[i]), before[i]);

  host_.SetRelocateEveryCall(true);
  for (Service s : {Service::kHostGetGlobals, Service::kHostNewPointer}) {
    SCOPED_TRACE(static_cast<int>(s));
    // Taken anew in each round, since the round before has moved the blocks.
    for (std::size_t i = 0; i < handles.size(); ++i) before[i] = MasterPointer(handles[i]);
    if (s == Service::kHostGetGlobals) {
      EXPECT_EQ(HostGetGlobals(), globals);  // fixed blocks stay
    } else {
      (void)HostNewPointer(0);  // a refused call moves blocks too
    }
    for (std::size_t i = 0; i < handles.size(); ++i)
      EXPECT_NE(MasterPointer(handles[i]), before[i]);
    // A move carries the contents along; only the address changes.
    EXPECT_EQ(std::memcmp(BlockBytes(h, 64), data.data(), 64), 0);
  }
  // MasterPointer makes no service call, so the address is good until the next line moves the
  // block.
  const HostAddress stale = MasterPointer(h);
  (void)HostGetFileRecord(image_);  // only for the move it makes
  EXPECT_DEATH(HostResolve(stale, 1), "a plug-in access.*moved away at HostGetFileRecord");
}

#ifdef KVTIFF_ASAN
// Built only with AddressSanitizer: a raw pointer kept by the plug-in doesn't pass through
// HostResolve again, so the host can't see its use. Relocation frees the old copy, and the
// sanitizer catches the write. The volatile keeps the compiler from dropping a store whose value
// is never read.
TEST_F(EmulatedHostTest, APointerKeptAcrossAServiceCallIsCaught) {
  const HostHandle h = HostNewHandle(16);
  host_.SetRelocateEveryCall(true);
  EXPECT_DEATH(
      {
        volatile std::uint8_t* kept = BlockBytes(h, 16);
        HostGetGlobals();
        kept[0] = 1;
      },
      "heap-use-after-free");
  HostDisposeHandle(h);
}
#endif

TEST_F(EmulatedHostTest, ServicesWorkOnTheirArgumentsBeforeBlocksMove) {
  host_.SetRelocateEveryCall(true);
  const HostHandle h = HostNewHandle(10);
  const std::int16_t ref = HostOpenImportFile(image_, 0);
  ASSERT_GT(ref, 0);
  std::int32_t count = 10;
  // The pointer is good for this call: the data lands in the block, and the
  // block's move carries it along.
  ASSERT_EQ(HostReadFile(ref, &count, BlockBytes(h, 10)), 0);
  // The address is taken from the handle again, because the read moved the block after filling it.
  EXPECT_EQ(std::memcmp(BlockBytes(h, 10), Bytes(10).data(), 10), 0);
  HostCloseImportFile(image_);
  HostDisposeHandle(h);
}

// --- Fault injection and counting ---

TEST_F(EmulatedHostTest, FailCallFailsTheNthCallOfEachFailableService) {
  // Left open for the whole test: the position, read and length cases work on it, and it is the
  // one open file expected after the loop.
  const std::int16_t open = HostOpenImportFile(image_, 0);
  ASSERT_GT(open, 0);
  const std::int16_t volumeRef = VolumeRef();
  const std::int32_t directoryId = DirectoryId();
  struct Case {
    Service service;
    std::function<bool()> succeeds;  // false: the documented failure
  };
  // Each case calls its own failable service once and gives back what it obtained, so the cases
  // can be repeated in any order without adding up. The order of the array matters to the checks
  // below that pick a case by index.
  const Case cases[] = {
      {Service::kHostGetFileRecord, [&] { return HostGetFileRecord(image_) != 0; }},
      {Service::kHostOpenImportFile,
       [&] {
         // An import of its own, since image_ is open throughout and opening it a second time
         // stops the process.
         const std::int16_t other = *host_.ImportLocalFile(dir_ + "/OTHER.TIF", false);
         const std::int16_t ref = HostOpenImportFile(other, 0);
         HostCloseImportFile(other);
         host_.RemoveImport(other);
         return ref > 0;
       }},
      {Service::kHostOpenNamedFile,
       [&] {
         // A value no open returns. If it has changed after a failed open, the service wrote a
         // reference it should not have written.
         std::int16_t ref = -99;
         const std::int16_t result =
             HostOpenNamedFile(volumeRef, directoryId, "C:\\OTHER.TIF", 3, &ref);
         if (result != 0) return ref != -99 ? (ADD_FAILURE() << "ref written", false) : false;
         HostCloseFile(ref);
         return true;
       }},
      {Service::kHostSetFilePosition, [&] { return HostSetFilePosition(open, 1, 5) == 0; }},
      {Service::kHostReadFile,
       [&] {
         std::uint8_t b = 0;
         std::int32_t count = 1;  // the file holds more than all these reads take
         const std::int16_t result = HostReadFile(open, &count, &b);
         // A failed read has to set the count to zero, so that a caller can't take the requested
         // count for bytes received.
         if (result != 0 && count != 0) ADD_FAILURE() << "a failed read reported " << count;
         return result == 0 && count == 1;
       }},
      {Service::kHostGetFileLength,
       [&] {
         std::int32_t length = -1;
         return HostGetFileLength(open, &length) == 0 && length == 100;
       }},
      {Service::kHostNewHandle,
       [] {
         const HostHandle h = HostNewHandle(4);
         if (h != 0) HostDisposeHandle(h);
         return h != 0;
       }},
      {Service::kHostNewPointer,
       [] {
         const HostAddress p = HostNewPointer(4);
         if (p != 0) HostDisposePointer(p);
         return p != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.service));
    // Arms a failure of the second call of this service from now on. The other cases run in
    // between and would bring it on early if their calls counted. Then the first call succeeds,
    // the second fails and the third succeeds, so the failure strikes once.
    host_.FailCall(2, c.service);
    for (const Case& other : cases) {
      if (other.service != c.service) {
        EXPECT_TRUE(other.succeeds());  // not counted towards 2
      }
    }
    EXPECT_TRUE(c.succeeds());
    EXPECT_FALSE(c.succeeds());
    EXPECT_TRUE(c.succeeds());
  }
  // Neither the successful rounds nor the injected failures may leave a block behind.
  EXPECT_EQ(host_.OutstandingHandles() + host_.OutstandingPointers(), 0);
  EXPECT_EQ(host_.OpenFiles(), 1);

  // kAny counts failable services only.
  host_.FailCall(2);
  // Counting goes like this: HostGetGlobals counts nothing, HostNewHandle is the first,
  // HostDisposeHandle and HostGetPixelMap count nothing, and HostGetFileRecord is the second and
  // fails. The call after it succeeds again.
  HostGetGlobals();
  EXPECT_TRUE(cases[6].succeeds());  // HostNewHandle, then HostDisposeHandle
  HostGetPixelMap(host_.bandMapId());
  EXPECT_FALSE(cases[0].succeeds());
  EXPECT_TRUE(cases[0].succeeds());
  // A service without a way to fail is never failed.
  host_.FailCall(1, Service::kHostGetGlobals);
  EXPECT_NE(HostGetGlobals(), kNullAddress);
  // The failure armed for HostGetGlobals must not strike some other service instead.
  for (const Case& c : cases) EXPECT_TRUE(c.succeeds());
  // Zero takes back a failure that is still pending: without the second line the next call would
  // fail.
  host_.FailCall(1);
  host_.FailCall(0);
  EXPECT_TRUE(cases[0].succeeds());
  HostCloseImportFile(image_);
}

TEST_F(EmulatedHostTest, CountsEveryServiceCall) {
  host_.ResetCounters();
  HostGetGlobals();
  HostGetGlobals();
  const HostHandle h = HostNewHandle(4);
  HostDisposeHandle(h);
  (void)HostGetFileRecord(image_);  // only counted
  // Nothing is open here, yet the call is counted like any other.
  HostCloseImportFile(image_);
  EXPECT_EQ(host_.CallCount(Service::kHostGetGlobals), 2);
  EXPECT_EQ(host_.CallCount(Service::kHostNewHandle), 1);
  EXPECT_EQ(host_.CallCount(Service::kHostDisposeHandle), 1);
  EXPECT_EQ(host_.CallCount(Service::kHostGetFileRecord), 1);
  EXPECT_EQ(host_.CallCount(Service::kHostCloseImportFile), 1);
  EXPECT_EQ(host_.CallCount(Service::kHostReadFile), 0);
  EXPECT_EQ(host_.CallCount(), 6);
  // HostNewHandle and HostGetFileRecord, the two of the six calls that can fail.
  EXPECT_EQ(host_.FailableCallCount(), 2);
  HostResolve(HostGetGlobals(), 1);  // resolving is no service call
  EXPECT_EQ(host_.CallCount(), 7);
  host_.ResetCounters();
  EXPECT_EQ(host_.CallCount(), 0);
  EXPECT_EQ(host_.FailableCallCount(), 0);
  EXPECT_TRUE(host_.LastCalls().empty());
}

// The last calls, oldest first, the older ones dropped past the ring's size.
TEST_F(EmulatedHostTest, KeepsTheLastCallsInOrder) {
  // Clears the calls on record too, so that the first list compared starts with this test's own.
  host_.ResetCounters();
  HostGetGlobals();
  HostDisposeHandle(HostNewHandle(4));
  EXPECT_EQ(host_.LastCalls(),
            (std::vector<Service>{Service::kHostGetGlobals, Service::kHostNewHandle,
                                  Service::kHostDisposeHandle}));
  // As many calls as the ring keeps, which pushes out the three before them. The HostGetFileRecord
  // that follows pushes out one more, so one HostGetGlobals fewer than the ring's size remains,
  // with the record call last.
  for (int i = 0; i < EmulatedHost::kLastCallsKept; ++i) HostGetGlobals();
  (void)HostGetFileRecord(image_);
  std::vector<Service> want(EmulatedHost::kLastCallsKept - 1, Service::kHostGetGlobals);
  want.push_back(Service::kHostGetFileRecord);
  EXPECT_EQ(host_.LastCalls(), want);
}

// --- Files ---

// The same reads from the file on disk and from the same bytes served from
// memory in its place (the file on disk cut to one byte, so that only the
// served bytes can give what is read).
class ReadsTest : public EmulatedHostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadsTest, ReadsPositionsAndLengths) {
  if (GetParam()) {
    std::ofstream(dir_ + "/IMAGE.TIF", std::ios::binary) << "x";
    const auto served = std::make_shared<const std::vector<std::uint8_t>>(Bytes(100));
    // Null for a path means that the server doesn't have it, and the host goes to the disk. The
    // bytes are captured by value, so the server holds a share of them after this block ends.
    host_.SetFileServer([&, served](const std::string& path) -> EmulatedHost::ServedBytes {
      return path == dir_ + "/IMAGE.TIF" ? served : nullptr;
    });
  }
  const std::int16_t ref = HostOpenImportFile(image_, 0);
  ASSERT_GT(ref, 0);
  EXPECT_EQ(host_.OpenFiles(), 1);
  EXPECT_EQ(host_.OpenServedFiles(), GetParam() ? 1 : 0);
  std::int32_t length = 0;
  EXPECT_EQ(HostGetFileLength(ref, &length), 0);
  EXPECT_EQ(length, 100);

  // One read, after a positioning if position isn't negative. A firstByte of 0xEE, the buffer's
  // fill, means that nothing may be written.
  struct Step {
    std::int32_t position;  // -1: read on from where the last step left off
    std::int32_t count;
    bool ok;
    std::int32_t countAfter;
    std::uint8_t firstByte;
  };
  // The steps depend on their order. Two reads of 40 leave the position at 80, so a third finds 20
  // bytes: it reports a failure but still delivers them and sets the count to 20. The next read
  // starts at 100 and gets nothing.
  const Step steps[] = {
      {0, 40, true, 40, 0},    {-1, 40, true, 40, 40},     // reads advance
      {-1, 40, false, 20, 80},                             // short at the end
      {-1, 1, false, 0, 0xEE},                             // at the end
      {10, 5, true, 5, 10},    {1000, 4, false, 0, 0xEE},  // past the end
      {99, 0, true, 0, 0xEE},  {99, -5, false, 0, 0xEE},   // no count
      {99, 1, true, 1, 99},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    if (s.position >= 0) {
      // Positioning at 1000 in a file of 100 bytes has to succeed; it is the read after it that
      // fails.
      ASSERT_EQ(HostSetFilePosition(ref, 1, s.position), 0);
    }
    std::vector<std::uint8_t> buffer(64, 0xEE);
    std::int32_t count = s.count;
    EXPECT_EQ(HostReadFile(ref, &count, buffer.data()) == 0, s.ok);
    EXPECT_EQ(count, s.countAfter);
    EXPECT_EQ(buffer[0], s.firstByte);
    if (count > 0) {
      // The first byte alone could be right by chance; the whole run must be consecutive from it.
      EXPECT_EQ(std::memcmp(buffer.data(), Bytes(count, s.firstByte).data(), count), 0);
    }
  }
  // Refused positionings leave the position as it was.
  ASSERT_EQ(HostSetFilePosition(ref, 1, 50), 0);
  EXPECT_NE(HostSetFilePosition(ref, 2, 0), 0);
  EXPECT_NE(HostSetFilePosition(ref, 0, 0), 0);
  EXPECT_NE(HostSetFilePosition(ref, 1, -1), 0);
  std::uint8_t b = 0;
  std::int32_t one = 1;
  EXPECT_EQ(HostReadFile(ref, &one, &b), 0);
  // The byte at offset 50 is 50, so the three refusals did not move the position.
  EXPECT_EQ(b, 50);

  HostCloseImportFile(image_);
  EXPECT_EQ(host_.OpenFiles(), 0);
  HostCloseImportFile(image_);  // nothing open: harmless
  // An id that no import has is as harmless as an import with nothing open.
  HostCloseImportFile(999);
  EXPECT_EQ(host_.OpenFiles(), 0);
  EXPECT_EQ(host_.OpenServedFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, ReadsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // GoogleTest adds the name to the test's, in place of a bare index.
                           return info.param ? "Served" : "OnDisk";
                         });

// A served file is opened by name and as the import alike, is failed like
// any open, counts as open, and its bytes are the host's until it closes:
// a server that changes its mind changes no file already open.
TEST_F(EmulatedHostTest, ServedFilesOpenFailAndCloseAsFilesDo) {
  std::vector<std::string> asked;
  auto served = std::make_shared<const std::vector<std::uint8_t>>(Bytes(7, 3));
  // Watches the bytes without owning a share, so it expires as soon as the last owner lets go.
  const std::weak_ptr<const std::vector<std::uint8_t>> kept = served;
  host_.SetFileServer([&](const std::string& path) -> EmulatedHost::ServedBytes {
    asked.push_back(path);
    return path.ends_with("OTHER.TIF") ? served : nullptr;
  });
  std::int16_t ref = 0;
  host_.FailCall(1, Service::kHostOpenNamedFile);
  EXPECT_EQ(HostOpenNamedFile(VolumeRef(), DirectoryId(), "C:\\OTHER.TIF", 3, &ref), kIoError);
  EXPECT_TRUE(asked.empty());  // a failed call asks no server
  ASSERT_EQ(HostOpenNamedFile(VolumeRef(), DirectoryId(), "C:\\OTHER.TIF", 3, &ref), 0);
  const std::int16_t importRef = HostOpenImportFile(image_, 0);  // from disk
  ASSERT_GT(importRef, 0);
  // The server is asked once for each open that gets that far, by the path on disk and not by the
  // drive name. IMAGE.TIF is asked for too, then read from disk because the answer was null.
  EXPECT_EQ(asked, (std::vector<std::string>{dir_ + "/OTHER.TIF", dir_ + "/IMAGE.TIF"}));
  EXPECT_EQ(host_.OpenFiles(), 2);
  EXPECT_EQ(host_.OpenServedFiles(), 1);

  // The test's share and the server both go, which leaves the open file as the one owner. The
  // lambda holds served by reference, so it could no longer hand out the bytes anyway.
  served.reset();
  host_.SetFileServer(nullptr);
  EXPECT_FALSE(kept.expired());
  std::int32_t length = 0;
  EXPECT_EQ(HostGetFileLength(ref, &length), 0);
  EXPECT_EQ(length, 7);
  std::uint8_t bytes[8] = {};
  std::int32_t count = 8;
  // Asks for 8 bytes of 7: the result is kEndOfFile, and the 7 there are still arrive, the last
  // being 3 + 6 = 9.
  EXPECT_EQ(HostReadFile(ref, &count, bytes), kEndOfFile);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(bytes[6], 9);
  host_.FailCall(1, Service::kHostReadFile);
  count = 1;
  EXPECT_EQ(HostReadFile(ref, &count, bytes), kIoError);
  EXPECT_EQ(count, 0);
  HostCloseFile(ref);
  HostCloseImportFile(image_);
  // Closing the file gives up the last share.
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(host_.OpenFiles(), 0);
  EXPECT_EQ(host_.OpenServedFiles(), 0);
}

TEST_F(EmulatedHostTest, OpenImportFileFailsWithANegativeReference) {
  // Importing doesn't look for the file: a missing one and an unmapped drive are both accepted
  // here, and the failure comes when the file is opened.
  const std::int16_t missing = *host_.ImportFile("C:\\MISSING.TIF", kStillTypeCode);
  const std::int16_t unmapped = *host_.ImportFile("Q:\\IMAGE.TIF", kStillTypeCode);
  EXPECT_LT(HostOpenImportFile(missing, 0), 0);
  EXPECT_LT(HostOpenImportFile(unmapped, 0), 0);
  EXPECT_LT(HostOpenImportFile(999, 0), 0);
  EXPECT_EQ(host_.OpenFiles(), 0);
}

TEST_F(EmulatedHostTest, OpensNamedFilesThroughTheDriveTable) {
  const std::int16_t importRef = HostOpenImportFile(image_, 0);
  std::int16_t a = 0;
  std::int16_t b = 0;
  ASSERT_EQ(HostOpenNamedFile(VolumeRef(), DirectoryId(), "C:\\OTHER.TIF", 3, &a), 0);
  // A lower-case drive letter has to find the same drive.
  ASSERT_EQ(HostOpenNamedFile(VolumeRef(), DirectoryId(), "c:\\IMAGE.TIF", 3, &b), 0);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a, importRef);
  EXPECT_NE(b, importRef);
  EXPECT_EQ(host_.OpenFiles(), 3);
  char text[6] = {};
  std::int32_t count = 5;
  EXPECT_EQ(HostReadFile(a, &count, text), 0);
  // The array starts as zeros and the read takes 5 of its 6 bytes, so the text ends in a zero.
  EXPECT_STREQ(text, "other");

  std::int16_t untouched = -99;
  EXPECT_NE(HostOpenNamedFile(VolumeRef(), DirectoryId(), "C:\\OTHER9.TIF", 3, &untouched), 0);
  EXPECT_NE(HostOpenNamedFile(VolumeRef(), DirectoryId(), "Q:\\OTHER.TIF", 3, &untouched), 0);
  // The drive's root is a folder, not a file.
  EXPECT_NE(HostOpenNamedFile(VolumeRef(), DirectoryId(), "C:\\", 3, &untouched), 0);
  EXPECT_EQ(untouched, -99);

  HostCloseFile(a);
  HostCloseFile(b);
  HostCloseImportFile(image_);
  EXPECT_EQ(host_.OpenFiles(), 0);
}

// Only regular files open, as the import or by name: anything else at the
// name gives kFileNotFound at once, without a wait (a FIFO without a
// writer) or a read.
TEST_F(EmulatedHostTest, OnlyRegularFilesOpen) {
  using kvtiff::testing::SpecialKind;
  // Gives the test two character devices and a folder that exist anyway, with nothing to create.
  platform::MapDrive('D', "/dev");
  std::vector<std::string> names = {"D:\\null", "D:\\zero", "D:\\"};
  std::vector<std::string> fifos;
  for (SpecialKind kind : kvtiff::testing::kSpecialKinds) {
    for (const bool behindLink : {false, true}) {
      const std::string name =
          std::string(kvtiff::testing::SpecialKindName(kind)) + (behindLink ? "L" : "");
      const std::string path = dir_ + "/" + name;
      ASSERT_EQ(kvtiff::testing::MakeSpecialFile(path, kind, behindLink), "");
      // The FIFO itself has to be named, not the link to it: behind a link it lies at the path
      // with .target added.
      if (kind == SpecialKind::kFifo) fifos.push_back(behindLink ? path + ".target" : path);
      names.push_back("C:\\" + name);
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::int16_t import = *host_.ImportFile(name, kStillTypeCode);
    std::int16_t importRef = 0;
    std::int16_t namedResult = 0;
    std::int16_t namedRef = -99;
    // Both opens run inside the helper so that a host that does wait on a FIFO gives a failed test
    // and not one that hangs. False is the answer that says no waiting was seen.
    EXPECT_FALSE(kvtiff::testing::CallReleasingFifos(fifos, [&] {
      importRef = HostOpenImportFile(import, 0);
      namedResult = HostOpenNamedFile(VolumeRef(), DirectoryId(), name.c_str(), 3, &namedRef);
    })) << "the host waited on a FIFO";
    EXPECT_EQ(importRef, kFileNotFound);
    EXPECT_EQ(namedResult, kFileNotFound);
    EXPECT_EQ(namedRef, -99);
    EXPECT_EQ(host_.OpenFiles(), 0);
    host_.RemoveImport(import);
  }
}

TEST_F(EmulatedHostTest, MisusedFileReferencesStopTheProcess) {
  const std::int16_t importRef = HostOpenImportFile(image_, 0);
  std::int16_t ref = 0;
  EXPECT_DEATH(HostCloseFile(importRef), "HostCloseFile: .*close it with HostCloseImportFile");
  EXPECT_DEATH(HostCloseFile(12345), "HostCloseFile: file reference 12345 is not open");
  // A directory id is a base plus the import's id, so one more is the id of an import that doesn't
  // exist.
  EXPECT_DEATH((void)HostOpenNamedFile(VolumeRef(), DirectoryId() + 1, "C:\\OTHER.TIF", 3, &ref),
               "belong to no live import");
  EXPECT_DEATH((void)HostOpenImportFile(image_, 0), "already open");
  HostCloseImportFile(image_);
}

// --- Imports and records ---

TEST_F(EmulatedHostTest, ImportRecordsHoldTheFileSpecAndTypeCode) {
  // A copy of the record, which stays valid whatever the host does with the block afterwards.
  const std::vector<std::uint8_t> r = host_.RecordBytes(image_);
  ASSERT_EQ(r.size(), import_record::kSize);
  const std::uint8_t* fileSpec = r.data() + import_record::kFileSpec;
  EXPECT_EQ(LoadI16(fileSpec + file_spec::kVolumeRef), kImportVolumeRef);
  EXPECT_EQ(LoadI32(fileSpec + file_spec::kDirectoryId), kImportDirectoryBase + image_);
  const char* name = reinterpret_cast<const char*>(fileSpec + file_spec::kName);
  EXPECT_STREQ(name, "C:\\IMAGE.TIF");
  // The name takes 12 characters and its zero lies at 12, so 13 is the first byte past it and
  // still holds the fill.
  EXPECT_EQ(fileSpec[file_spec::kName + 13], 0xA5);
  EXPECT_EQ(LoadI32(r.data() + import_record::kTypeCode), kStillTypeCode);
  // The still-image and info fields keep the fill value until a plug-in writes them. The
  // description has to start as zero, because any other value would be taken for a handle stored
  // there.
  EXPECT_EQ(r[import_record::kStillImage], 0xA5);
  EXPECT_EQ(r[import_record::kInfo], 0xA5);
  EXPECT_EQ(LoadU32(r.data() + import_record::kDescription), 0u);
  EXPECT_EQ(host_.StoredDescription(image_), 0u);

  // The plug-in's view of the record is all of it.
  const HostHandle record = HostGetFileRecord(image_);
  EXPECT_EQ(std::memcmp(BlockBytes(record, import_record::kSize), r.data(), r.size()), 0);
  EXPECT_EQ(HostGetFileRecord(999), 0u);

  const std::int16_t sequence = *host_.ImportLocalFile(dir_ + "/OTHER.TIF", true);
  EXPECT_EQ(LoadI32(host_.RecordBytes(sequence).data() + import_record::kTypeCode),
            kSequenceTypeCode);
  EXPECT_NE(sequence, image_);
}

TEST_F(EmulatedHostTest, ImportNamesMustFitTheFileSpec) {
  // With the three characters of the drive, 259 are accepted and 260 refused.
  EXPECT_TRUE(host_.ImportFile("C:\\" + std::string(256, 'n'), kStillTypeCode));
  EXPECT_FALSE(host_.ImportFile("C:\\" + std::string(257, 'n'), kStillTypeCode));
  EXPECT_FALSE(host_.ImportFile("", kStillTypeCode));
  EXPECT_FALSE(host_.ImportLocalFile("/elsewhere/IMAGE.TIF", false));
}

// A file still open when its import goes is a HostCloseImportFile the
// plug-in missed: the host stops rather than close it quietly.
TEST_F(EmulatedHostTest, RemoveImportOfAnOpenFileStopsTheProcess) {
  ASSERT_GT(HostOpenImportFile(image_, 0), 0);
  // The number in the message is the first id a new host gives out.
  EXPECT_DEATH(host_.RemoveImport(image_), "RemoveImport of import 1 while its file .* still open");
  HostCloseImportFile(image_);
  host_.RemoveImport(image_);
  EXPECT_EQ(host_.OpenFiles(), 0);
  // The id is unknown from here on, and asking for its record gives zero, not an abort.
  EXPECT_EQ(HostGetFileRecord(image_), 0u);
}

// --- Calls into the plug-in ---

TEST_F(EmulatedHostTest, GetInfoPassesAnImageInfoBlockAndReadsItBack) {
  const ImageInfo info = host_.GetInfo(image_);
  EXPECT_EQ(info.result, 7);
  EXPECT_EQ(info.bounds.right, 320);
  EXPECT_EQ(info.bounds.bottom, 100);
  EXPECT_EQ(info.duration, 3600);
  EXPECT_EQ(info.depth, 24);
  EXPECT_EQ(info.readFromFile, 1);
  // The block comes with the fill value in it, not zeros, so a plug-in can't count on fields it
  // didn't set.
  for (std::uint8_t b : g_seen.infoTail) EXPECT_EQ(b, 0xA5);
  // The block GetInfo passes is the host's own: it must not count as the plug-in's, and it is
  // freed once the call returns.
  EXPECT_EQ(host_.OutstandingPointers(), 0);
  EXPECT_DEATH(HostResolve(g_seen.infoBlock, 1), "freed");
}

TEST_F(EmulatedHostTest, GetVideoPassesAVideoRequest) {
  const std::int16_t map = host_.NewPixelMap(8, 8);
  // The time needs more than 16 bits, and the rectangle's four values all differ, so a field cut
  // short or swapped with another would show.
  EXPECT_EQ(host_.GetVideo(image_, 1234567, map, Rect{1, 2, 3, 4}), 5);
  const std::uint8_t* r = g_seen.request.bytes;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], 0xA5);
  EXPECT_EQ(LoadI16(r + video_request::kDestMapId), map);
  EXPECT_EQ(LoadI16(r + video_request::kImportId), image_);
  EXPECT_EQ(LoadI32(r + video_request::kTime), 1234567);
  EXPECT_EQ(g_seen.destRect.left, 1);
  EXPECT_EQ(g_seen.destRect.top, 2);
  EXPECT_EQ(g_seen.destRect.right, 3);
  EXPECT_EQ(g_seen.destRect.bottom, 4);
  EXPECT_EQ(host_.OutstandingPointers(), 0);
}

// --- Pixel maps and HostCopyPixels ---

// A pixel labelled c: the bytes c, c + 1, c + 2, c + 3.
void PutPixel(std::int16_t mapId, int x, int y, char c) {
  // Under relocation this call moves blocks, so the addresses below are taken after it. Resolving
  // makes no service call, which keeps the header pointer good to the end.
  const HostHandle map = HostGetPixelMap(mapId);
  const std::uint8_t* header = BlockBytes(map, pixel_map::kPixels);
  const int rowBytes = LoadI16(header + pixel_map::kRowBytes);
  const int height = LoadI16(header + pixel_map_header::kHeight);
  // The top row is the last one stored: with a height of 2, y = 0 lies at row 1 of the data and y
  // = 1 at row 0.
  std::uint8_t* p =
      HostResolve(MasterPointer(map) + pixel_map::kPixels + (height - 1 - y) * rowBytes + x * 4,
                  4);  // rows are stored bottom-up
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(c + i);
}

// The picture, top row first, one character a pixel: its label, '.' for a
// zero pixel, '?' for anything else.
std::vector<std::string> Labels(const Picture& picture) {
  std::vector<std::string> rows;
  for (int y = 0; y < picture.height; ++y) {
    std::string row;
    for (int x = 0; x < picture.width; ++x) {
      // A Picture is packed without padding and has its top row first, unlike the map it was read
      // from.
      const std::uint8_t* p = &picture.pixels[(y * picture.width + x) * 4];
      const bool zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
      const bool labelled = p[1] == p[0] + 1 && p[2] == p[0] + 2 && p[3] == p[0] + 3;
      row += zero ? '.' : labelled ? static_cast<char>(p[0]) : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(EmulatedHostTest, NewPixelMapsAreZeroAndReadTopRowFirst) {
  const std::int16_t map = host_.NewPixelMap(3, 2);
  EXPECT_EQ(Labels(host_.ReadPixelMap(map)), (std::vector<std::string>{"...", "..."}));
  PutPixel(map, 0, 0, 'A');
  PutPixel(map, 2, 1, 'B');
  EXPECT_EQ(Labels(host_.ReadPixelMap(map)), (std::vector<std::string>{"A..", "..B"}));
  // Bottom-up: the first row of the pixel data is the bottom row.
  const std::uint8_t* pixels =
      HostResolve(MasterPointer(HostGetPixelMap(map)) + pixel_map::kPixels, 24);
  // Rows are 3 x 4 = 12 bytes. B, at x = 2 in the bottom row, lies at 2 x 4 = 8; A, at x = 0 in
  // the top row, at 12.
  EXPECT_EQ(pixels[8], 'B');
  EXPECT_EQ(pixels[12], 'A');
  host_.DisposePixelMap(map);
  EXPECT_DEATH(HostGetPixelMap(map), "HostGetPixelMap: unknown id");
}

// A long clip draws one map a frame: ids come round again, not soon after
// their release, and never run out while maps are released; when every id
// is taken a new map is refused (0), not an abort.
TEST_F(EmulatedHostTest, PixelMapIdsAreReusedAndTheirExhaustionIsARefusal) {
  std::set<std::int16_t> ids;
  std::int16_t previous = 0;
  // Enough rounds to go through the 32766 ids three times, so reuse does happen within the loop.
  for (int i = 0; i < 100000; ++i) {
    const std::int16_t map = host_.NewPixelMap(1, 1);
    ASSERT_GT(map, 0) << i;
    ASSERT_NE(map, host_.bandMapId());
    ASSERT_NE(map, previous);
    ids.insert(map);
    host_.DisposePixelMap(map);
    previous = map;
  }
  // The positive 16-bit values are 1 to 32767, and the band map holds one of them.
  EXPECT_EQ(ids.size(), 32766u);  // every id but the band map's
  std::vector<std::int16_t> maps;
  for (std::int16_t map; (map = host_.NewPixelMap(1, 1)) != 0;) maps.push_back(map);
  EXPECT_EQ(maps.size(), 32766u);
  EXPECT_EQ(host_.NewPixelMap(1, 1), 0);
  // With one id free, the next map must get that very id, wherever the search for one starts.
  host_.DisposePixelMap(maps[100]);
  EXPECT_EQ(host_.NewPixelMap(1, 1), maps[100]);
}

// Imports and file references come round again as well; the host's limit on
// open files is a result code.
TEST_F(EmulatedHostTest, ImportIdsAndFileReferencesAreReused) {
  // More rounds than a 16-bit number has values (65536), so neither ids nor references can get
  // through without being reused.
  for (int i = 0; i < 70000; ++i) {
    const std::optional<std::int16_t> id = host_.ImportLocalFile(dir_ + "/IMAGE.TIF", false);
    ASSERT_TRUE(id.has_value()) << i;
    // image_ stays live all along, and its id must not be given out a second time.
    ASSERT_NE(*id, image_);
    const std::int16_t ref = HostOpenImportFile(*id, 0);
    ASSERT_GE(ref, kFirstFileRef) << i;
    HostCloseImportFile(*id);
    host_.RemoveImport(*id);
  }
  EXPECT_EQ(host_.OpenFiles(), 0);
}

TEST_F(EmulatedHostTest, CopyPixelsCopiesScalesAndClips) {
  // Source, 4 x 3:  ABCD / EFGH / IJKL. Destination, 6 x 4, zero.
  struct Case {
    // Names the case in a failure's trace.
    const char* what;
    Rect source;
    Rect destination;
    std::vector<std::string> want;
  };
  const std::vector<std::string> untouched = {"......", "......", "......", "......"};
  // Rectangles are left, top, right, bottom, the last two exclusive. When sizes differ, each
  // destination pixel takes the source pixel at its offset x source size / destination size,
  // rounded down: in "uneven", 3 rows onto 4 give source rows 0, 0, 1, 2. Clipping doesn't change
  // the scale: with the destination starting at -2, -1, its pixel 0, 0 shows G, the source's 2, 1.
  // Destination pixels whose source lies outside the map stay as they were.
  const Case cases[] = {
      {"exact copy", {0, 0, 4, 3}, {1, 0, 5, 3}, {".ABCD.", ".EFGH.", ".IJKL.", "......"}},
      {"part, exact", {1, 1, 3, 3}, {0, 0, 2, 2}, {"FG....", "JK....", "......", "......"}},
      {"scale up", {0, 0, 2, 2}, {0, 0, 4, 4}, {"AABB..", "AABB..", "EEFF..", "EEFF.."}},
      {"scale down", {0, 0, 4, 2}, {0, 0, 2, 1}, {"AC....", "......", "......", "......"}},
      {"uneven", {1, 0, 4, 3}, {0, 0, 6, 4}, {"BBCCDD", "BBCCDD", "FFGGHH", "JJKKLL"}},
      {"clipped at the destination's top left",
       {0, 0, 4, 3},
       {-2, -1, 2, 2},
       {"GH....", "KL....", "......", "......"}},
      {"clipped at the destination's bottom right",
       {0, 0, 4, 3},
       {4, 2, 8, 5},
       {"......", "......", "....AB", "....EF"}},
      {"clipped at the source's bottom right",
       {2, 1, 6, 4},
       {0, 0, 4, 3},
       {"GH....", "KL....", "......", "......"}},
      {"clipped at the source's top left",
       {-1, -1, 1, 1},
       {0, 0, 2, 2},
       {"......", ".A....", "......", "......"}},
      {"empty source", {0, 0, 0, 3}, {0, 0, 4, 3}, untouched},
      {"inverted source", {0, 3, 4, 0}, {0, 0, 4, 3}, untouched},
      {"empty destination", {0, 0, 4, 3}, {0, 2, 4, 2}, untouched},
      {"inverted destination", {0, 0, 4, 3}, {3, 0, 1, 2}, untouched},
      {"destination outside its map", {0, 0, 4, 3}, {10, 10, 14, 13}, untouched},
  };
  const std::int16_t source = host_.NewPixelMap(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) PutPixel(source, x, y, static_cast<char>('A' + y * 4 + x));
  }
  for (bool relocating : {false, true}) {
    host_.SetRelocateEveryCall(relocating);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A new map for each case, all zero, so a dot in the result means that the copy did not
      // write there.
      const std::int16_t destination = host_.NewPixelMap(6, 4);
      // Both handles are fetched before either address is taken. Under relocation the second
      // HostGetPixelMap moves the source as well, and an address taken between the two calls would
      // be stale.
      const HostHandle s = HostGetPixelMap(source);
      const HostHandle d = HostGetPixelMap(destination);
      HostCopyPixels(MasterPointer(s), MasterPointer(d), &c.source, &c.destination, 0, 0);
      EXPECT_EQ(Labels(host_.ReadPixelMap(destination)), c.want);
      host_.DisposePixelMap(destination);
    }
  }
}

TEST_F(EmulatedHostTest, BandMapRowsAreBottomUp) {
  // The band's rows 16 - g to 15 lie in the second half of the pixel data:
  // the row at m x rowBytes is row 31 - m.
  const HostHandle band = HostGetPixelMap(host_.bandMapId());
  std::uint8_t* pixels = HostResolve(MasterPointer(band) + pixel_map::kPixels, 32 * 8000);
  for (int i = 0; i < 4; ++i) {
    // Row 16 of the data is band row 31 - 16 = 15, the last row the copy below asks for.
    pixels[16 * 8000 + i] = static_cast<std::uint8_t>('X' + i);  // row 15
    pixels[31 * 8000 + i] = static_cast<std::uint8_t>('Y' + i);  // row 0
  }
  const std::int16_t destination = host_.NewPixelMap(2, 1);
  const Rect lastBandRow{0, 15, 1, 16};
  const Rect firstRow{0, 0, 1, 1};
  const Rect left{0, 0, 1, 1};
  const Rect right{1, 0, 2, 1};
  // An address and a service call stand in the same argument list, in an order C++ leaves open.
  // That works because relocation is off in this test.
  HostCopyPixels(MasterPointer(band), MasterPointer(HostGetPixelMap(destination)), &lastBandRow,
                 &left, 0, 0);
  HostCopyPixels(MasterPointer(band), MasterPointer(HostGetPixelMap(destination)), &firstRow,
                 &right, 0, 0);
  EXPECT_EQ(Labels(host_.ReadPixelMap(destination)), (std::vector<std::string>{"XY"}));
}

TEST_F(EmulatedHostTest, CopyPixelsTakesOnlyCurrentPixelMapAddresses) {
  host_.SetRelocateEveryCall(true);
  const std::int16_t destination = host_.NewPixelMap(2, 2);
  const Rect r{0, 0, 1, 1};
  // The next HostGetPixelMap moves the map, which makes this address stale, while the band's
  // address, taken after that call, is current.
  const HostAddress stale = MasterPointer(HostGetPixelMap(destination));
  const HostAddress band = MasterPointer(HostGetPixelMap(host_.bandMapId()));
  EXPECT_DEATH(HostCopyPixels(band, stale, &r, &r, 0, 0),
               "destination map .* is not the current address of a PixelMap");
  EXPECT_DEATH(
      HostCopyPixels(HostGetGlobals(), MasterPointer(HostGetPixelMap(destination)), &r, &r, 0, 0),
      "source map .* is not the current address of a PixelMap");
  EXPECT_DEATH(
      {
        const HostAddress map = MasterPointer(HostGetPixelMap(destination));
        HostResolve(map, 16)[pixel_map::kRowBytes] = 4;
        HostCopyPixels(map, map, &r, &r, 0, 0);
      },
      "its header was overwritten");
}

}  // namespace
}  // namespace kvtiff::hostsim
