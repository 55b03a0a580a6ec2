// The plug-in as linked into the test binary, and a host around it.
#pragma once

#include <memory>
#include <string>

#include "hostsim/emulated_host.h"

namespace kvtiff::testing {

// The entry points of the plug-in objects linked into this binary.
hostsim::PluginModule LinkedPlugin();

// A directory for this test's files, created empty, mapped as drive C:.
// Removed when the fixture ends.
class ScratchDrive {
 public:
  explicit ScratchDrive(const std::string& name);
  ~ScratchDrive();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // The drive-letter name of a file in it.
  std::string DosName(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kvtiff::testing
