// Every fuzz target's body over its seeds (written by make_seeds when the
// tests are built) and over its regression inputs, the inputs fuzzing found
// (tests/fuzz_regressions/<target>/, which may be missing or empty). Each
// input must run to its end: a breach of a contract stops the process, and
// so does any report of the sanitizers in that build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "system/file_bytes.h"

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

// The seeds of one target: its small seeds together, each large one on its
// own, so that one slow input keeps the others from waiting.
struct SeedGroup {
  FuzzTarget target;
  std::string name;  // the target's, with the seed's for a large one
  std::vector<fs::path> files;
};

constexpr std::uintmax_t kLargeSeed = 64 * 1024;

std::vector<SeedGroup> SeedGroups() {
  std::vector<SeedGroup> groups;
  for (const FuzzTarget& target : FuzzTargets()) {
    SeedGroup small{target, target.name, {}};
    for (const fs::path& file : InputsIn(kSeeds / target.name)) {
      if (fs::file_size(file) < kLargeSeed) {
        small.files.push_back(file);
        continue;
      }
      std::string name = std::string(target.name) + "_" + file.filename().string();
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      groups.push_back({target, name, {file}});
    }
    groups.push_back(std::move(small));
  }
  return groups;
}

void PrintTo(const SeedGroup& group, std::ostream* out) {
  *out << group.name;
}

class FuzzSeedsTest : public ::testing::TestWithParam<SeedGroup> {};

// Every target has seeds: its small ones (the group named after it alone)
// are never empty.
TEST_P(FuzzSeedsTest, RunThrough) {
  if (GetParam().name == GetParam().target.name) {
    ASSERT_FALSE(GetParam().files.empty())
        << "make_seeds writes no seeds for " << GetParam().target.name;
  }
  RunAll(GetParam().target, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(FuzzBodies, FuzzSeedsTest, ::testing::ValuesIn(SeedGroups()),
                         [](const ::testing::TestParamInfo<SeedGroup>& info) {
                           return info.param.name;
                         });

class FuzzRegressionsTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionsTest, RunThrough) {
  RunAll(GetParam(), InputsIn(kRegressions / GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(FuzzBodies, FuzzRegressionsTest, ::testing::ValuesIn(FuzzTargets()),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvtiff::fuzz
