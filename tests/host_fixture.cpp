/*
 * Gives each test its own scratch drive and emulated host, made in SetUp and dropped in TearDown.
 * Imports go through ImportExisting, which turns a file name into the host's DOS name, and the
 * leak check runs before each RemoveImport and again at the end.
 */
#include "tests/host_fixture.h"

#include "harness/tiff_builder.h"
#include "platform/control.h"

namespace kvtiff::testing {

void HostTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized test names hold slashes; Blocks/Suite.Case/Fixed becomes
  // Blocks_Suite.Case_Fixed, which can serve as a single path component.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  drive_ = std::make_unique<ScratchDrive>(name);
  platform::ResetCounters();
  host_ = std::make_unique<hostsim::EmulatedHost>(LinkedPlugin());
  host_->SetRelocateEveryCall(relocating());
}

void HostTest::TearDown() {
  // Before the host goes: its end closes files and frees what is left.
  {
    SCOPED_TRACE("at the end of the test");
    ExpectNothingOutstanding();
  }
  host_.reset();
  drive_.reset();
}

std::int16_t HostTest::Import(const std::string& name, const std::vector<std::uint8_t>& bytes,
                              bool sequence) {
  WriteFile(drive_->File(name), bytes);
  return ImportExisting(name, sequence);
}

std::int16_t HostTest::ImportExisting(const std::string& name, bool sequence) {
  const auto id =
      host_->ImportFile(drive_->DosName(name), sequence ? kSequenceTypeCode : kStillTypeCode);
  // A failed expectation doesn't end the test: after a refused import it goes on with id 0.
  EXPECT_TRUE(id.has_value()) << name;
  return id.value_or(0);
}

void HostTest::RemoveImport(std::int16_t importId) {
  {
    SCOPED_TRACE("before RemoveImport");
    ExpectNothingOutstanding();
  }
  host_->RemoveImport(importId);
}

void HostTest::ExpectNothingOutstanding() {
  EXPECT_EQ(host_->OutstandingHandles(), 0);
  EXPECT_EQ(host_->OutstandingPointers(), 0);
  EXPECT_EQ(host_->OpenFiles(), 0);
  EXPECT_EQ(platform::OutstandingBlocks(), 0);
  EXPECT_EQ(platform::OutstandingLocks(), 0);
}

std::string RelocationName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Relocating" : "Fixed";
}

}  // namespace kvtiff::testing
