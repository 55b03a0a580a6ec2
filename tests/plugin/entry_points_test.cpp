/*
 * Checks the plugin's exported entry points through direct calls, with no host simulation.
 * Handlers that ignore their arguments are called with several values and must return constants.
 * Library start-up is judged by a counter of platform calls, and the registration resources are
 * compared byte by byte, including their zero padding.
 */
#include "plugin/entry_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/control.h"

namespace {

TEST(EntryPointsTest, FixedAnswers) {
  for (std::int16_t v : {0, 1, -1, 12345, -32768}) {
    EXPECT_EQ(WEP(v), 1);
    EXPECT_EQ(XOPEN(v), 0);
    EXPECT_EQ(XQUIET(v), 0);
    EXPECT_EQ(XCLOSE(v), 0);
    EXPECT_EQ(XGETFILEPREF(v, v, v), 0);
    EXPECT_EQ(XSETFILEPREF(v, v, v), 0);
    EXPECT_EQ(XGETAUDIO(v, v, v, v, v), 1);
  }
}

TEST(EntryPointsTest, LibraryInitialisationUnlocksItsSegmentOnlyWithAHeap) {
  using kvtiff::platform::WindowsCall;
  kvtiff::platform::ResetCounters();
  EXPECT_EQ(LibMain(1, 2, 0, ""), 1);
  EXPECT_EQ(kvtiff::platform::CallCount(WindowsCall::kUnlockSegment), 0);
  EXPECT_EQ(LibMain(1, 2, 1024, ""), 1);
  // The counter isn't reset between the two calls, so 1 means only the call with a 1024-byte heap
  // unlocked.
  EXPECT_EQ(kvtiff::platform::CallCount(WindowsCall::kUnlockSegment), 1);
}

std::string Hex(const std::uint8_t* bytes, std::uint32_t size) {
  std::string out;
  char b[4];
  for (std::uint32_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    out += b;
  }
  return out;
}

// The registration resources, byte for byte, as a host reads them.
TEST(EntryPointsTest, Resources) {
  struct Case {
    const char* type;
    std::uint32_t size;
    const char* hex;  // the leading bytes; the rest are zero
  } cases[] = {
      {"TYPE", 32, "00005A455649"},
      {"XREF", 32,
       "00000100"
       "464649544646495454434950"
       "10E0"
       "4649544E4649544E53434950"
       "1AE0"},
      {"DRVS", 32, "00000200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::uint32_t size = 0;
    const std::uint8_t* bytes = FindPluginResource(c.type, 1000, &size);
    // A fatal check, since Hex would read through this pointer for size bytes.
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, c.size);
    std::string want = c.hex;
    // Two digits a byte: TYPE's 12 digits are padded with zeros to 64 for its 32 bytes.
    want.resize(2 * c.size, '0');
    EXPECT_EQ(Hex(bytes, size), want);
  }
  std::uint32_t size = 0;
  const std::uint8_t* xrff = FindPluginResource("XRFF", 1000, &size);
  ASSERT_NE(xrff, nullptr);
  ASSERT_EQ(size, 64u);
  // Compared with memcmp because a string comparison would stop at the leading zero bytes. Each
  // later offset follows the previous string's terminator: 6 + 12 characters + 1 = 19.
  EXPECT_EQ(std::memcmp(xrff, "\0\0FFIT", 6), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(xrff + 6), "Tiff (*.tif)");
  EXPECT_STREQ(reinterpret_cast<const char*>(xrff + 19), "*.tif");
  EXPECT_EQ(std::memcmp(xrff + 25, "FITN", 4), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(xrff + 29), "Tiff Sequence (*.tif)");
  EXPECT_STREQ(reinterpret_cast<const char*>(xrff + 51), "*.tif");
  for (std::uint32_t i = 57; i < 64; ++i) EXPECT_EQ(xrff[i], 0) << i;

  // Type and id must both match: a known type with another id finds nothing, nor does an unknown
  // type with id 1000.
  EXPECT_EQ(FindPluginResource("XREF", 1001, &size), nullptr);
  EXPECT_EQ(FindPluginResource("ICON", 1000, &size), nullptr);
}

}  // namespace
