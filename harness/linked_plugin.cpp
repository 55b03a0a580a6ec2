#include "harness/linked_plugin.h"

#include <unistd.h>

#include <filesystem>

#include "platform/control.h"
#include "plugin/entry_points.h"

namespace kvtiff::testing {

hostsim::PluginModule LinkedPlugin() {
  hostsim::PluginModule m;
  m.WEP = &WEP;
  m.XGETFILEPREF = &XGETFILEPREF;
  m.XSETFILEPREF = &XSETFILEPREF;
  m.XOPEN = &XOPEN;
  m.XQUIET = &XQUIET;
  m.XCLOSE = &XCLOSE;
  m.XGETINFO = &XGETINFO;
  m.XGETVIDEO = &XGETVIDEO;
  m.XGETAUDIO = &XGETAUDIO;
  m.LibMain = &LibMain;
  m.FindPluginResource = &FindPluginResource;
  return m;
}

ScratchDrive::ScratchDrive(const std::string& name) {
  const auto base =
      std::filesystem::temp_directory_path() / ("kvtiff-test-" + std::to_string(::getpid()));
#if defined(_WIN32)
  // A short folder name: OpenFile finds no name of 128 characters or more,
  // and the system's temporary folder is already long.
  static int made = 0;
  (void)name;
  path_ = (base / std::to_string(++made)).string();
#else
  path_ = (base / name).string();
#endif
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
#if defined(_WIN32)
  // Windows' own drives: the names are the folder's real ones.
  path_ = std::filesystem::path(path_).make_preferred().string();
#else
  platform::MapDrive('C', path_);
#endif
}

ScratchDrive::~ScratchDrive() {
  platform::ClearDrives();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  // The per-process folder goes with its last drive (remove fails while
  // it still holds others).
  std::filesystem::remove(std::filesystem::path(path_).parent_path(), ignored);
}

std::string ScratchDrive::DosName(const std::string& name) const {
#if defined(_WIN32)
  std::string dos = path_ + "\\" + name;
#else
  std::string dos = "C:\\" + name;
#endif
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

}  // namespace kvtiff::testing
