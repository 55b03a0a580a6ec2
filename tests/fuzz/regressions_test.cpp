// Replays every input under tests/fuzz_regressions/<target>/ through that
// target's body. Each must run to its end: a breach of a contract stops the
// process, and so does any report of the sanitizers in that build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace kvtiff::fuzz {

// Found by GoogleTest beside FuzzTarget: test names show the target's name.
void PrintTo(const FuzzTarget& target, std::ostream* out) {
  *out << target.name;
}

namespace {

const std::filesystem::path kRegressions =
    std::filesystem::path(KVTIFF_SOURCE_DIR) / "tests" / "fuzz_regressions";

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory whose name is no target's would never be replayed.
TEST(FuzzRegressionsTest, EveryDirectoryNamesATarget) {
  if (!std::filesystem::exists(kRegressions)) GTEST_SKIP() << "no regression inputs yet";
  for (const auto& entry : std::filesystem::directory_iterator(kRegressions)) {
    const std::string name = entry.path().filename().string();
    const auto targets = FuzzTargets();
    EXPECT_TRUE(entry.is_directory() &&
                std::any_of(targets.begin(), targets.end(),
                            [&](const FuzzTarget& t) { return name == t.name; }))
        << entry.path() << " is not a target's directory";
  }
}

class FuzzRegressionTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, ReplaysEveryInput) {
  const std::filesystem::path directory = kRegressions / GetParam().name;
  if (!std::filesystem::is_directory(directory)) GTEST_SKIP() << "no inputs for this target";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, FuzzRegressionTest, ::testing::ValuesIn(FuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvtiff::fuzz
