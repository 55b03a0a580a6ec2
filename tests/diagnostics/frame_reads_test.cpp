// Layouts at the edges of the strip-read rule, each drawn by the plug-in and
// explained by the command: a frame is refused exactly when the explanation
// gives a reason, and the frame-file check finds the file whole exactly
// when its reads find their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "diagnostics/frame_file.h"
#include "diagnostics/refusal_reason.h"
#include "hostsim/emulated_host.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
};

// A little-endian TIFF whose directory comes first, right after the header,
// then the values that don't fit their entries, then `data`; the entries'
// values that are strip offsets (tag 273) are taken as offsets into `data`.
std::vector<std::uint8_t> DirectoryFirst(std::vector<Entry> entries,
                                         const std::vector<std::uint8_t>& data) {
  const std::uint32_t directoryEnd = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::uint32_t outOfLine = 0;
  for (const Entry& e : entries) {
    const std::uint32_t bytes =
        (e.type == 3 ? 2u : 4u) * static_cast<std::uint32_t>(e.values.size());
    if (bytes > 4) outOfLine += bytes;
  }
  const std::uint32_t dataStart = directoryEnd + outOfLine;
  for (Entry& e : entries) {
    if (e.tag == 273) {
      for (std::uint32_t& v : e.values) v += dataStart;
    }
  }
  std::vector<std::uint8_t> file(dataStart);
  file[0] = 'I';
  file[1] = 'I';
  StoreU16(file.data() + 2, 42);
  StoreU32(file.data() + 4, 8);
  StoreU16(file.data() + 8, static_cast<std::uint16_t>(entries.size()));
  std::uint32_t next = directoryEnd;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::uint8_t* entry = file.data() + 10 + 12 * i;
    StoreU16(entry, e.tag);
    StoreU16(entry + 2, e.type);
    StoreU32(entry + 4, static_cast<std::uint32_t>(e.values.size()));
    const std::uint32_t size = e.type == 3 ? 2 : 4;
    std::uint8_t* at = entry + 8;
    if (size * e.values.size() > 4) {
      StoreU32(entry + 8, next);
      at = file.data() + next;
      next += size * static_cast<std::uint32_t>(e.values.size());
    }
    for (const std::uint32_t v : e.values) {
      if (size == 2) {
        StoreU16(at, static_cast<std::uint16_t>(v));
      } else {
        StoreU32(at, v);
      }
      at += size;
    }
  }
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

class FrameReadsTest : public testing::HostTest {
 protected:
  // Imports the file, draws its frame 0 at its own size and checks the
  // explanation against the result.
  hostsim::Picture DrawAndExplain(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                  std::uint8_t* result, std::string* reason) {
    const std::int16_t id = Import(name, bytes);
    const hostsim::ImageInfo info = host().GetInfo(id);
    EXPECT_EQ(info.result, 0);
    const std::int16_t map = host().NewPixelMap(info.bounds.right, info.bounds.bottom);
    *result = host().GetVideo(id, 0, map, info.bounds);
    hostsim::Picture picture = host().ReadPixelMap(map);
    host().DisposePixelMap(map);
    ExpectNothingOutstanding();
    RemoveImport(id);
    *reason = tools::ExplainRefusal(drive().File(name));
    EXPECT_EQ(*result == 0, reason->empty()) << *reason;
    return picture;
  }
};

// One PackBits strip that claims no bytes, its offset at the end of the
// file: there is nothing to draw, so the frame is refused, and said so.
// The file holds all it claims: it is whole.
TEST_P(FrameReadsTest, AStripTableOfNoBytesIsRefusedAndExplained) {
  const std::vector<std::uint8_t> bytes = DirectoryFirst({{256, 3, {4}},
                                                          {257, 3, {3}},
                                                          {258, 3, {8}},
                                                          {259, 3, {32773}},
                                                          {262, 3, {1}},
                                                          {273, 4, {0}},
                                                          {277, 3, {1}},
                                                          {278, 3, {3}},
                                                          {279, 4, {0}}},
                                                         {});
  std::uint8_t result = 99;
  std::string reason;
  DrawAndExplain("EMPTY.TIF", bytes, &result, &reason);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(reason, "its strips hold no bytes (every byte count is 0), so no frame can be drawn");
  const tools::FrameFileFacts facts = tools::InspectFrameFile(drive().File("EMPTY.TIF"));
  EXPECT_TRUE(facts.whole);
  EXPECT_EQ(facts.reason, reason);
}

// Uncompressed rows, the directory first, the last strip ending at the end
// of the file with 3 of its 10 rows: drawn, with nothing to say, and whole.
TEST_P(FrameReadsTest, ALastStripEndingAtTheEndOfTheFileIsDrawn) {
  std::vector<std::uint8_t> data(130);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(7 * i + 1);
  const std::vector<std::uint8_t> bytes = DirectoryFirst({{256, 3, {10}},
                                                          {257, 3, {20}},
                                                          {258, 3, {8}},
                                                          {259, 3, {1}},
                                                          {262, 3, {1}},
                                                          {273, 4, {0, 100}},
                                                          {277, 3, {1}},
                                                          {278, 3, {10}},
                                                          {279, 4, {100, 30}}},
                                                         data);
  std::uint8_t result = 99;
  std::string reason;
  const hostsim::Picture p = DrawAndExplain("SHORT.TIF", bytes, &result, &reason);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reason, "");
  // The 13 rows the strips hold, grey (black is zero) in each channel.
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 10; ++x) {
      const std::size_t at = 4 * (static_cast<std::size_t>(y) * 10 + x);
      ASSERT_EQ(p.pixels[at], data[static_cast<std::size_t>(y) * 10 + x]) << x << "," << y;
    }
  }
  const tools::FrameFileFacts facts = tools::InspectFrameFile(drive().File("SHORT.TIF"));
  EXPECT_TRUE(facts.whole);
  EXPECT_EQ(facts.reason, "");
  // One byte less and the first fill's read of strip 1 is cut short: drawn,
  // but the next fill's read of it begins at the end of the file.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
  DrawAndExplain("CUT.TIF", cut, &result, &reason);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(reason, "strip 1 (30 bytes at " + std::to_string(bytes.size() - 30) +
                        ") runs past the end of the file (" + std::to_string(cut.size()) +
                        " bytes), so its frame can't be drawn");
  const tools::FrameFileFacts cutFacts = tools::InspectFrameFile(drive().File("CUT.TIF"));
  EXPECT_FALSE(cutFacts.whole);
  EXPECT_EQ(cutFacts.reason, reason);
}

KVTIFF_HOST_TEST_SUITE(FrameReadsTest);

}  // namespace
}  // namespace kvtiff
