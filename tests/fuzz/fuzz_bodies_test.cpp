// Every fuzz target's body over its seeds (written by make_seeds when the
// tests are built) and over its regression inputs, the inputs fuzzing found
// (tests/fuzz_regressions/<target>/, which may be missing or empty). Each
// input must run to its end: a breach of a contract stops the process, and
// so does any report of the sanitizers in that build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "tools/file_bytes.h"

namespace kvtiff::fuzz {

// Found by GoogleTest beside FuzzTarget: test names show the target's name.
void PrintTo(const FuzzTarget& target, std::ostream* out) {
  *out << target.name;
}

namespace {

namespace fs = std::filesystem;

const fs::path kSeeds = KVTIFF_FUZZ_SEEDS;
const fs::path kRegressions = fs::path(KVTIFF_SOURCE_DIR) / "tests" / "fuzz_regressions";

// The regular files in a directory, in name order; none when it is missing.
std::vector<fs::path> InputsIn(const fs::path& directory) {
  std::vector<fs::path> files;
  if (!fs::is_directory(directory)) return files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsTarget(const std::string& name) {
  const auto targets = FuzzTargets();
  return std::any_of(targets.begin(), targets.end(),
                     [&](const FuzzTarget& t) { return name == t.name; });
}

void RunAll(const FuzzTarget& target, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const auto bytes = tools::ReadFileBytes(file.string());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(target.run(bytes->data(), bytes->size()), 0);
  }
}

// A directory whose name is no target's would never be replayed.
TEST(FuzzBodiesTest, EveryDirectoryNamesATarget) {
  for (const fs::path& root : {kSeeds, kRegressions}) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::directory_iterator(root)) {
      EXPECT_TRUE(entry.is_directory() && IsTarget(entry.path().filename().string()))
          << entry.path() << " is not a target's directory";
    }
  }
}

class FuzzBodyTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzBodyTest, RunsOverItsSeeds) {
  const std::vector<fs::path> seeds = InputsIn(kSeeds / GetParam().name);
  ASSERT_FALSE(seeds.empty()) << "make_seeds writes no seeds for " << GetParam().name;
  RunAll(GetParam(), seeds);
}

TEST_P(FuzzBodyTest, RunsOverItsRegressionInputs) {
  RunAll(GetParam(), InputsIn(kRegressions / GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(FuzzBodies, FuzzBodyTest, ::testing::ValuesIn(FuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvtiff::fuzz
