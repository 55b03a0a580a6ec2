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

// The top bit of a 16-bit side code picks the range: clear for small sides, set for sides up to
// kMaxMapSide.
constexpr std::uint16_t kLargeSide = 0x8000;

// The added 1 keeps a map side from being 0: codes 0 and 0x8000 both give 1.
int MapSide(std::uint16_t v) {
  return v < kLargeSide ? 1 + v % kMaxSmallMapSide : 1 + (v - kLargeSide) % kMaxMapSide;
}
// Unlike a map side, a destination side may be 0. Code 0x0123 is 291, which gives 291 % 256 = 35.
std::int16_t DestSide(std::uint16_t v) {
  return static_cast<std::int16_t>(v < kLargeSide ? v % 256 : (v - kLargeSide) % (kMaxMapSide + 1));
}
// Inverse of MapSide for sides from 1 to kMaxMapSide. Side 1 becomes code 0, which reads back as
// 1; side 0 has no code that reads back as itself.
std::uint16_t MapSideCode(int side) {
  return static_cast<std::uint16_t>(side <= kMaxSmallMapSide ? side - 1 : kLargeSide + side - 1);
}
// Inverse of DestSide for sides from 0 to kMaxMapSide. Sides from 256 up need the large range: 300
// becomes 0x812C, and the part above 0x8000 is 300 again.
std::uint16_t DestSideCode(int side) {
  return static_cast<std::uint16_t>(side < 256 ? side : kLargeSide + side);
}

// Reads 21 bytes in the order in which MakeImportInput writes them. A change to a field's width or
// place must be made in both.
ImportControls ReadImportControls(const std::uint8_t* trailer) {
  InputReader in(trailer, kImportControlBytes);
  ImportControls c;
  // Flags 0x95 set sequence and secondFrameFile, leave relocate and wideBandMap clear, and give
  // failWhere 1 and names 2.
  const std::uint8_t flags = in.U8();
  c.sequence = (flags & 1) != 0;
  c.relocate = (flags & 2) != 0;
  c.secondFrameFile = (flags & 4) != 0;
  c.wideBandMap = (flags & 8) != 0;
  c.failWhere = (flags >> 4) & 3;
  c.names = flags >> 6;
  // FuzzImport injects failures only for places 1 and 2, so the spare value 3 is folded into 0, no
  // failure.
  if (c.failWhere == 3) c.failWhere = 0;
  c.failAt = in.U8();
  c.mapWidth = MapSide(in.U16());
  c.mapHeight = MapSide(in.U16());
  // The low half is read in a statement of its own, since the order of two reads within one
  // expression would not be fixed. Four bytes of FF give a time of -1.
  const std::uint32_t timeLow = in.U16();
  c.time = static_cast<std::int32_t>(timeLow | (std::uint32_t{in.U16()} << 16));
  // The offsets are signed bytes, so the rectangle may start left of or above the origin: 0xF0
  // gives -16.
  c.destLeft = static_cast<std::int8_t>(in.U8());
  c.destTop = static_cast<std::int8_t>(in.U8());
  c.destWidth = DestSide(in.U16());
  c.destHeight = DestSide(in.U16());
  c.splitAt = in.U24();
  const std::uint8_t kinds = in.U8();
  // Two kinds share this byte, in bits 0-2 and 4-6; bits 3 and 7 are ignored.
  c.kinds[0] = static_cast<NameKind>(kinds & 7);
  c.kinds[1] = static_cast<NameKind>((kinds >> 4) & 7);
  c.kinds[2] = static_cast<NameKind>(in.U8() & 7);
  return c;
}

// Puts under name what kind says; bytes are a regular file's contents.
void MakeName(HostSession& session, const std::string& name, NameKind kind,
              const std::uint8_t* bytes, std::size_t size) {
  // Links point to a second name made by adding .DAT, so F000.TIF leads to F000.TIF.DAT. The
  // target is made before its link, except for a dangling link, whose target is not made at all.
  switch (kind) {
    case NameKind::kAsIs:
      break;
    case NameKind::kFile:
      session.WriteFile(name, bytes, size);
      break;
    case NameKind::kDirectory:
      session.MakeDirectory(name);
      break;
    case NameKind::kFifo:
      session.MakeFifo(name);
      break;
    case NameKind::kLinkToFile:
      session.WriteFile(name + ".DAT", bytes, size);
      session.MakeLink(name, name + ".DAT");
      break;
    case NameKind::kLinkToFifo:
      session.MakeFifo(name + ".DAT");
      session.MakeLink(name, name + ".DAT");
      break;
    case NameKind::kLinkToDirectory:
      session.MakeDirectory(name + ".DAT");
      session.MakeLink(name, name + ".DAT");
      break;
    case NameKind::kDanglingLink:
      session.MakeLink(name, name + ".DAT");
      break;
  }
}

}  // namespace

// The controls go after the file, so the file's bytes keep their offsets from the start of the
// input. Reading back restores the controls only within their ranges: failWhere 3, for one,
// returns as 0.
std::vector<std::uint8_t> MakeImportInput(const std::vector<std::uint8_t>& file,
                                          const ImportControls& c) {
  std::vector<std::uint8_t> out = file;
  out.push_back(static_cast<std::uint8_t>((c.sequence ? 1 : 0) | (c.relocate ? 2 : 0) |
                                          (c.secondFrameFile ? 4 : 0) | (c.wideBandMap ? 8 : 0) |
                                          ((c.failWhere & 3) << 4) | ((c.names & 3) << 6)));
  // Only the low 8 bits are kept, so 300 would read back as 44.
  out.push_back(static_cast<std::uint8_t>(c.failAt));
  Append16(out, MapSideCode(c.mapWidth));
  Append16(out, MapSideCode(c.mapHeight));
  Append16(out, static_cast<std::uint16_t>(c.time));
  Append16(out, static_cast<std::uint16_t>(static_cast<std::uint32_t>(c.time) >> 16));
  out.push_back(static_cast<std::uint8_t>(c.destLeft));
  out.push_back(static_cast<std::uint8_t>(c.destTop));
  Append16(out, DestSideCode(c.destWidth));
  Append16(out, DestSideCode(c.destHeight));
  Append24(out, c.splitAt);
  out.push_back(static_cast<std::uint8_t>(static_cast<int>(c.kinds[0]) |
                                          (static_cast<int>(c.kinds[1]) << 4)));
  out.push_back(static_cast<std::uint8_t>(c.kinds[2]));
  return out;
}

// Builds the files, imports the first, asks for its description twice, draws it once and cleans
// up, checking results and leftovers on the way.
int FuzzImport(const std::uint8_t* data, std::size_t size) {
  ImportControls c;
  std::size_t fileSize = size;
  // An input shorter than the trailer is all file and runs with the default controls.
  if (size >= kImportControlBytes) {
    fileSize = size - kImportControlBytes;
    c = ReadImportControls(data + fileSize);
  }
  HostSession session(kImport, c.wideBandMap ? 8000 : kSmallBandMapRowBytes);
  hostsim::EmulatedHost& host = session.host();
  // With 100 file bytes and splitAt 40, the first file gets 40 bytes and the second 60. A splitAt
  // of 0, or of 100 or more, leaves both files whole.
  const std::size_t split =
      c.secondFrameFile && c.splitAt != 0 ? std::min<std::size_t>(c.splitAt, fileSize) : fileSize;
  static constexpr const char* kNames[4][3] = {{"F000.TIF", "F001.TIF", "F002.TIF"},
                                               {"F9.TIF", "F10.TIF", "F11.TIF"},
                                               {"F0000099.TIF", "F0000100.TIF", "F0000101.TIF"},
                                               {"NOTNUM.TIF", "NOTNUM1.TIF", "NOTNUM2.TIF"}};
  const char* const* names = kNames[c.names & 3];
  // The second file: a copy of the first, or the input's bytes from split on.
  const std::uint8_t* second = split == fileSize ? data : data + split;
  const std::size_t secondSize = split == fileSize ? fileSize : fileSize - split;
  // The first name is what gets imported, so kAsIs still writes a regular file here. For the
  // second name it does so only when secondFrameFile is set, and for the third it makes nothing.
  if (c.kinds[0] == NameKind::kAsIs || c.kinds[0] == NameKind::kFile) {
    session.WriteFile(names[0], data, split);
  } else {
    MakeName(session, names[0], c.kinds[0], data, split);
  }
  if (c.kinds[1] == NameKind::kAsIs && c.secondFrameFile) {
    session.WriteFile(names[1], second, secondSize);
  } else {
    MakeName(session, names[1], c.kinds[1], second, secondSize);
  }
  MakeName(session, names[2], c.kinds[2], second, secondSize);
  // Moving a large picture at every call costs more than any input may.
  host.SetRelocateEveryCall(c.relocate && c.mapWidth <= kMaxSmallMapSide &&
                            c.mapHeight <= kMaxSmallMapSide);
  const std::int16_t id = session.Import(names[0], c.sequence);
  const std::int16_t mapId = host.NewPixelMap(c.mapWidth, c.mapHeight);
  // Right and bottom are derived from the signed offsets: left -16 and width 35 give right 19.
  const Rect destRect{c.destLeft, c.destTop, static_cast<std::int16_t>(c.destLeft + c.destWidth),
                      static_cast<std::int16_t>(c.destTop + c.destHeight)};

  // Counting restarts after the import and the pixel map are made, so failAt counts calls from the
  // first GetInfo on.
  host.ResetCounters();
  platform::ResetCounters();
  if (c.failAt > 0 && c.failWhere == 1) host.FailCall(c.failAt);
  if (c.failAt > 0 && c.failWhere == 2) platform::FailCall(c.failAt);
  // Reads the counters at the time it is called. With failAt 3 it is false after two failable
  // calls and true from the third on.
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
    // A sequence lasts a whole, non-zero number of 600-unit steps: 1800 passes, 900 and 0 do not.
    Require(c.sequence ? info.duration >= 600 && info.duration % 600 == 0
                       : info.duration == kStillDuration,
            kImport, "XGETINFO duration");
  }
  const hostsim::ImageInfo again = host.GetInfo(id);
  // failed() is evaluated after both calls, so a failure injected into either one excuses a
  // different second answer.
  if (r == kResultDone && !failed()) {
    Require(again.result == kResultDone && again.duration == info.duration &&
                again.depth == info.depth && again.bounds.right == info.bounds.right &&
                again.bounds.bottom == info.bounds.bottom,
            kImport, "XGETINFO answers differently the second time");
  }
  // A first call that failed (an injected failure) leaves the second to
  // parse the file afresh.
  const bool described = host.StoredDescription(id) != 0;
  // A description from a successful first call must survive a second call that fails.
  Require(described == (r == kResultDone || again.result == kResultDone), kImport,
          "a description stored without success, or success without one");

  const std::uint8_t video = host.GetVideo(id, c.time, mapId, destRect);
  Require(video == kResultDone || video == kResultFailed, kImport, "XGETVIDEO result not 0 or 1");
  // The reverse is not required: drawing may fail even with a description stored, as an injected
  // failure can still strike here.
  if (!described) Require(video == kResultFailed, kImport, "XGETVIDEO draws an unparsed file");
  // The import and the pixel map are still alive at this point, so the counts must reach zero
  // without their removal.
  session.RequireNothingOutstanding("after XGETVIDEO");

  // Injection is switched off before clean-up, since a failAt not yet reached could otherwise
  // strike while the map and the import are being released.
  host.FailCall(0);
  platform::FailCall(0);
  host.DisposePixelMap(mapId);
  host.RemoveImport(id);
  session.RequireNothingOutstanding("after RemoveImport");
  return 0;
}

}  // namespace kvtiff::fuzz
