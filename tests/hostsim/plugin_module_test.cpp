/*
 * Checks the message LoadPluginModule gives for a path that can't be loaded and for the system
 * math library, which has no WEP export.
 */
#include <gtest/gtest.h>

#include <string>

#include "hostsim/emulated_host.h"

namespace kvtiff::hostsim {
namespace {

TEST(PluginModuleTest, ReportsWhyALibraryCannotBeLoaded) {
  struct Case {
    const char* path;
    const char* why;
  };
  for (const Case& c : {Case{"/nonexistent/kv-tiff.so", "can't load /nonexistent/kv-tiff.so"},
                        Case{"libm.so.6", "libm.so.6 does not export WEP"}}) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(LoadPluginModule(c.path, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  // Null means no message is wanted; the failure still comes back as false.
  EXPECT_FALSE(LoadPluginModule("/nonexistent/kv-tiff.so", nullptr));
}

}  // namespace
}  // namespace kvtiff::hostsim
