// KV-TIFF.DLL as a host loads it: LoadLibrary, every entry point by name
// and by ordinal, its resources, and a still image and a sequence imported
// and drawn through RODAZUDA.DLL's services, with nothing left outstanding
// on the host's side or in the real kernel32 heap's counting layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/tiff_builder.h"
#include "hostsim/emulated_host.h"
#include "platform/control.h"

namespace kvtiff::hostsim {
namespace {

TEST(WindowsModuleTest, LoadsAndDrawsThroughTheHostsModule) {
  std::string error;
  std::optional<PluginModule> module = LoadPluginModule(KVTIFF_MODULE, &error);
  ASSERT_TRUE(module) << error;
  std::uint32_t size = 0;
  ASSERT_NE(module->FindPluginResource("XREF", 1000, &size), nullptr);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(module->XGETAUDIO(0, 0, 0, 0, 0), 1);
  EXPECT_EQ(module->XOPEN(0), 0);
  {
    EmulatedHost host(*module);
    const auto folder = std::filesystem::temp_directory_path() / "kvm";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    testing::TiffImage image;
    image.width = 5;
    image.height = 4;
    for (const char* name : {"CLIP1.TIF", "CLIP2.TIF", "CLIP3.TIF"}) {
      testing::WriteFile((folder / name).string(), testing::SimpleTiff(image).Build());
    }
    const std::string first = (folder / "CLIP1.TIF").make_preferred().string();
    const std::optional<std::int16_t> id = host.ImportFile(first, kSequenceTypeCode);
    ASSERT_TRUE(id);
    const ImageInfo info = host.GetInfo(*id);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.bounds.right, 5);
    EXPECT_EQ(info.duration, 3 * 600);
    const std::int16_t map = host.NewPixelMap(5, 4);
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(host.GetVideo(*id, frame * 600, map, Rect{0, 0, 5, 4}), 0) << frame;
    }
    EXPECT_EQ(host.GetVideo(*id, 3 * 600, map, Rect{0, 0, 5, 4}), 1);
    EXPECT_EQ(host.OutstandingHandles(), 0);
    EXPECT_EQ(host.OutstandingPointers(), 0);
    EXPECT_EQ(host.OpenFiles(), 0);
    host.DisposePixelMap(map);
    host.RemoveImport(*id);
    std::filesystem::remove_all(folder);
  }
  UnloadPluginModule(*module);
}

TEST(WindowsModuleTest, ReportsWhyAModuleCannotBeLoaded) {
  std::string error;
  EXPECT_FALSE(LoadPluginModule("Q:\\missing\\KV-TIFF.DLL", &error));
  EXPECT_NE(error.find("can't load"), std::string::npos) << error;
  // A module without the entry points: the system's own.
  EXPECT_FALSE(LoadPluginModule("kernel32.dll", &error));
  EXPECT_NE(error.find("does not export WEP"), std::string::npos) << error;
}

}  // namespace
}  // namespace kvtiff::hostsim
