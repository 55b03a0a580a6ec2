// Whole-file writes: a replaced file is never seen in part, and a failure
// leaves the folder as it was.

#include "system/file_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

class ReplaceFileBytesTest : public ::testing::Test {
 protected:
  // The folder name ends in the process id, so two runs of the test at once work in different
  // folders. Anything left there by an earlier process with the same id is removed first, since
  // Names() would count it.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("kvtiff-replace-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Holds the names directly inside the folder. A set is compared because directory iteration has
  // no fixed order.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  std::filesystem::path dir_;
};

TEST_F(ReplaceFileBytesTest, ReplacesWholeAndLeavesNoTemporaryFile) {
  // The second content is far shorter than the first, 2 bytes after 100000, so a write that left
  // the old tail in place would fail the comparison.
  const std::vector<std::uint8_t> first(100000, 1), second{2, 3};
  ASSERT_TRUE(ReplaceFileBytes(Path("a.png"), first, nullptr));
  ASSERT_TRUE(ReplaceFileBytes(Path("a.png"), second, nullptr));
  EXPECT_EQ(ReadFileBytes(Path("a.png")), second);
  ASSERT_TRUE(ReplaceFileBytes(Path("empty.png"), {}, nullptr));
  EXPECT_EQ(ReadFileBytes(Path("empty.png")), std::vector<std::uint8_t>{});
  // Any temporary file still in the folder would show up here as an extra name.
  EXPECT_EQ(Names(), (std::set<std::string>{"a.png", "empty.png"}));
}

TEST_F(ReplaceFileBytesTest, AFailureNamesThePathAndLeavesTheFolderAsItWas) {
  std::filesystem::create_directories(Path("taken"));
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  std::string error;
  // A folder under the name can't be replaced by a file.
  EXPECT_FALSE(ReplaceFileBytes(Path("taken"), bytes, &error));
  // A result of 0 means the message starts with this text. What follows the colon is not checked.
  EXPECT_EQ(error.find("can't write " + Path("taken") + ": "), 0u) << error;
  EXPECT_TRUE(std::filesystem::is_directory(Path("taken")));
  EXPECT_FALSE(ReplaceFileBytes(Path("missing/a.png"), bytes, &error));
  EXPECT_EQ(error.find("can't create " + Path("missing/a.png") + ": "), 0u) << error;
  EXPECT_EQ(Names(), std::set<std::string>{"taken"});
}

}  // namespace
}  // namespace kvtiff::tools
