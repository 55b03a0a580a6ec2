/*
 * Checks the table that ties drive letters to local folders, in both directions: LocalPath turns a
 * drive-letter name into a local path, and DosPath turns a local path into a name under a mapped
 * drive. The table is reached through free functions and not held by the fixture, so each test
 * starts from Reset and maps its drives anew. A name or path that the table cannot serve gives an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/control.h"

namespace kvtiff::platform {
namespace {

class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    // The lower-case letter and the closing slash must make no difference: the cases ask for C:
    // and c: alike, and C: alone gives /data. The three folders are nested, so a path in
    // /data/clips has three candidate drives.
    MapDrive('c', "/data/");
    MapDrive('D', "/data/clips");
    MapDrive('R', "/");
  }
  void TearDown() override { Reset(); }
};

TEST_F(DrivesTest, LocalPathMapsDriveLetterNames) {
  struct Case {
    const char* dos;
    std::optional<std::string> local;
  };
  const Case cases[] = {
      {"C:\\a\\b.tif", "/data/a/b.tif"},
      {"c:\\a\\b.tif", "/data/a/b.tif"},
      {"C:/a/b.tif", "/data/a/b.tif"},
      {"C:b.tif", "/data/b.tif"},
      {"C:\\", "/data/"},
      {"C:", "/data"},
      {"D:\\CLIP007.TIF", "/data/clips/CLIP007.TIF"},
      {"R:\\tmp\\x", "/tmp/x"},
      {"R:", "/"},
      {"E:\\a.tif", std::nullopt},  // not mapped
      {"\\a\\b.tif", std::nullopt},
      {"a.tif", std::nullopt},
      {"1:\\a", std::nullopt},
      {"C", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(LocalPath(c.dos), c.local);
  }
  EXPECT_EQ(LocalPath(nullptr), std::nullopt);
}

TEST_F(DrivesTest, DosPathMapsLocalPathsUnderADrive) {
  struct Case {
    std::string local;
    std::optional<std::string> dos;
  };
  const std::string name255(255, 'n');
  const Case cases[] = {
      {"/data/a/b.tif", "C:\\a\\b.tif"},
      {"/data//a/b.tif", "C:\\a\\b.tif"},
      {"/data", "C:\\"},
      {"/data/clips/CLIP007.TIF", "D:\\CLIP007.TIF"},  // the most specific drive
      {"/database/x.tif", "R:\\database\\x.tif"},      // not under C:'s /data
      {"/data/a\\b.tif", std::nullopt},                // no drive-letter name spells it
      {"data/a.tif", std::nullopt},                    // not absolute
      {"", std::nullopt},
      {"/data/" + name255 + "a", "C:\\" + name255 + "a"},  // 259 characters
      {"/data/" + name255 + "ab", std::nullopt},           // 260
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(DosPath(c.local), c.dos);
  }
}

TEST_F(DrivesTest, NoDriveCoversAPathOutsideTheTable) {
  ClearDrives();
  MapDrive('C', "/data");
  EXPECT_EQ(DosPath("/elsewhere/a.tif"), std::nullopt);
  EXPECT_EQ(LocalPath("D:\\CLIP007.TIF"), std::nullopt);
}

TEST_F(DrivesTest, RoundTrips) {
  for (const std::string local : {"/data/a/b.tif", "/data/clips/x/CLIP001.TIF", "/usr/x y.tif"}) {
    const std::optional<std::string> dos = DosPath(local);
    ASSERT_TRUE(dos) << local;
    EXPECT_EQ(LocalPath(dos->c_str()), local);
  }
}

TEST_F(DrivesTest, MappingAgainReplacesAndNonLettersAreIgnored) {
  MapDrive('C', "/other");
  MapDrive('1', "/one");
  EXPECT_EQ(LocalPath("C:\\a"), "/other/a");
  EXPECT_EQ(LocalPath("1:\\a"), std::nullopt);
  ClearDrives();
  EXPECT_EQ(LocalPath("C:\\a"), std::nullopt);
}

}  // namespace
}  // namespace kvtiff::platform
