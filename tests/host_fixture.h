// A GoogleTest fixture with an emulated host around the linked plug-in, a
// scratch drive C:, and relocation of every block at every service call
// when the test is run with the parameter true.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "hostsim/emulated_host.h"

namespace kvtiff::testing {

class HostTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool relocating() const { return GetParam(); }
  hostsim::EmulatedHost& host() { return *host_; }
  ScratchDrive& drive() { return *drive_; }

  // Writes a file to the scratch drive and imports it.
  std::int16_t Import(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      bool sequence = false);
  std::int16_t ImportExisting(const std::string& name, bool sequence = false);

  // The host's end of an import, after checking that the plug-in holds
  // nothing (removal closes a file left open, which would hide the leak).
  void RemoveImport(std::int16_t importId);

  // Nothing the plug-in obtained is left: no blocks, buffers, locks or files.
  // Checked again when the test ends, before the host goes.
  void ExpectNothingOutstanding();

 private:
  std::unique_ptr<ScratchDrive> drive_;
  std::unique_ptr<hostsim::EmulatedHost> host_;
};

// Names the parameter in test names: .../Fixed and .../Relocating.
std::string RelocationName(const ::testing::TestParamInfo<bool>& info);

}  // namespace kvtiff::testing

#define KVTIFF_HOST_TEST_SUITE(suite) \
  INSTANTIATE_TEST_SUITE_P(Blocks, suite, ::testing::Bool(), ::kvtiff::testing::RelocationName)
