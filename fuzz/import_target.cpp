// fuzz_import: a file imported, described and drawn through the host; see
// targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "host/records.h"
#include "host/types.h"
#include "platform/control.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kImport = "fuzz_import";

ImportControls ReadImportControls(const std::uint8_t* trailer) {
  InputReader in(trailer, kImportControlBytes);
  ImportControls c;
  const std::uint8_t flags = in.U8();
  c.sequence = (flags & 1) != 0;
  c.relocate = (flags & 2) != 0;
  c.secondFrameFile = (flags & 4) != 0;
  c.wideBandMap = (flags & 8) != 0;
  c.failWhere = (flags >> 4) & 3;
  c.names = flags >> 6;
  if (c.failWhere == 3) c.failWhere = 0;
  c.failAt = in.U8();
  c.mapWidth = 1 + in.U8() % 64;
  c.mapHeight = 1 + in.U8() % 64;
  c.time = static_cast<std::int32_t>(in.I16()) * 16;
  c.destLeft = static_cast<std::int8_t>(in.U8());
  c.destTop = static_cast<std::int8_t>(in.U8());
  c.destWidth = in.U8();
  c.destHeight = in.U8();
  c.splitAt = in.U16();
  return c;
}

}  // namespace

std::vector<std::uint8_t> MakeImportInput(const std::vector<std::uint8_t>& file,
                                          const ImportControls& c) {
  std::vector<std::uint8_t> out = file;
  out.push_back(static_cast<std::uint8_t>((c.sequence ? 1 : 0) | (c.relocate ? 2 : 0) |
                                          (c.secondFrameFile ? 4 : 0) | (c.wideBandMap ? 8 : 0) |
                                          ((c.failWhere & 3) << 4) | ((c.names & 3) << 6)));
  out.push_back(static_cast<std::uint8_t>(c.failAt));
  out.push_back(static_cast<std::uint8_t>(c.mapWidth - 1));
  out.push_back(static_cast<std::uint8_t>(c.mapHeight - 1));
  Append16(out, static_cast<std::uint16_t>(c.time / 16));
  out.push_back(static_cast<std::uint8_t>(c.destLeft));
  out.push_back(static_cast<std::uint8_t>(c.destTop));
  out.push_back(static_cast<std::uint8_t>(c.destWidth));
  out.push_back(static_cast<std::uint8_t>(c.destHeight));
  Append16(out, c.splitAt);
  return out;
}

int FuzzImport(const std::uint8_t* data, std::size_t size) {
  ImportControls c;
  std::size_t fileSize = size;
  if (size >= kImportControlBytes) {
    fileSize = size - kImportControlBytes;
    c = ReadImportControls(data + fileSize);
  }
  HostSession session(kImport, c.wideBandMap ? 8000 : kSmallBandMapRowBytes);
  hostsim::EmulatedHost& host = session.host();
  const std::size_t split =
      c.secondFrameFile && c.splitAt != 0 ? std::min<std::size_t>(c.splitAt, fileSize) : fileSize;
  static constexpr const char* kNames[4][2] = {{"F000.TIF", "F001.TIF"},
                                               {"F9.TIF", "F10.TIF"},
                                               {"F099.TIF", "F100.TIF"},
                                               {"NOTNUM.TIF", "NOTNUM1.TIF"}};
  const char* const* names = kNames[c.names & 3];
  session.WriteFile(names[0], data, split);
  if (c.secondFrameFile) {
    if (split == fileSize) {
      session.WriteFile(names[1], data, fileSize);
    } else {
      session.WriteFile(names[1], data + split, fileSize - split);
    }
  }
  host.SetRelocateEveryCall(c.relocate);
  const std::int16_t id = session.Import(names[0], c.sequence);
  const std::int16_t mapId = host.NewPixelMap(c.mapWidth, c.mapHeight);
  const Rect destRect{c.destLeft, c.destTop, static_cast<std::int16_t>(c.destLeft + c.destWidth),
                      static_cast<std::int16_t>(c.destTop + c.destHeight)};

  host.ResetCounters();
  platform::ResetCounters();
  if (c.failAt > 0 && c.failWhere == 1) host.FailCall(c.failAt);
  if (c.failAt > 0 && c.failWhere == 2) platform::FailCall(c.failAt);
  auto failed = [&] {
    return (c.failAt > 0 && c.failWhere == 1 && host.FailableCallCount() >= c.failAt) ||
           (c.failAt > 0 && c.failWhere == 2 && platform::FailableCallCount() >= c.failAt);
  };

  const hostsim::ImageInfo info = host.GetInfo(id);
  const std::uint8_t r = info.result;
  Require(r == kResultDone || r == kResultFailed || r == kResultNotTiff || r == kResultNoMemory,
          kImport, "XGETINFO result not a result code");
  Require((host.StoredDescription(id) != 0) == (r == kResultDone), kImport,
          "a description stored without success, or success without one");
  if (r == kResultDone) {
    Require(info.bounds.left == 0 && info.bounds.top == 0 && info.bounds.right >= 0 &&
                info.bounds.right <= 2000 && info.bounds.bottom >= 0 && info.bounds.bottom <= 2000,
            kImport, "XGETINFO answers a size it should refuse");
    Require(info.depth == 24 || info.depth == 32, kImport, "XGETINFO depth neither 24 nor 32");
    Require(c.sequence ? info.duration >= 600 && info.duration % 600 == 0
                       : info.duration == kStillDuration,
            kImport, "XGETINFO duration");
  }
  const hostsim::ImageInfo again = host.GetInfo(id);
  if (r == kResultDone && !failed()) {
    Require(again.result == kResultDone && again.duration == info.duration &&
                again.depth == info.depth && again.bounds.right == info.bounds.right &&
                again.bounds.bottom == info.bounds.bottom,
            kImport, "XGETINFO answers differently the second time");
  }
  // A first call that failed (an injected failure) leaves the second to
  // parse the file afresh.
  const bool described = host.StoredDescription(id) != 0;
  Require(described == (r == kResultDone || again.result == kResultDone), kImport,
          "a description stored without success, or success without one");

  const std::uint8_t video = host.GetVideo(id, c.time, mapId, destRect);
  Require(video == kResultDone || video == kResultFailed, kImport, "XGETVIDEO result not 0 or 1");
  if (!described) Require(video == kResultFailed, kImport, "XGETVIDEO draws an unparsed file");
  session.RequireNothingOutstanding("after XGETVIDEO");

  host.FailCall(0);
  platform::FailCall(0);
  host.DisposePixelMap(mapId);
  host.RemoveImport(id);
  session.RequireNothingOutstanding("after RemoveImport");
  return 0;
}

}  // namespace kvtiff::fuzz
