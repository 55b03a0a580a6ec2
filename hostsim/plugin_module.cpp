// Loading the plug-in's shared library as a host loads its module: resolve
// the entry points by name, then run the library's initialisation the way
// the run-time start-up does when Windows loads a library.

#include <dlfcn.h>

#include "hostsim/emulated_host.h"

namespace kvtiff::hostsim {
namespace {

// The instance handle and data segment the start-up passes; the plug-in
// keeps neither, so any values do.
constexpr std::uint16_t kInstance = 0x1A2F;
constexpr std::uint16_t kDataSegment = 0x1A37;
constexpr std::uint16_t kLocalHeapSize = 1024;

template <typename F>
bool Resolve(void* library, const char* name, F* entry, std::string* missing) {
  *entry = reinterpret_cast<F>(::dlsym(library, name));
  if (*entry == nullptr && missing->empty()) missing->assign(name);
  return *entry != nullptr;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::optional<PluginModule> LoadPluginModule(const std::string& path, std::string* error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    SetError(error, "can't load " + path + ": " + (why != nullptr ? why : "unknown error"));
    return std::nullopt;
  }
  PluginModule module;
  module.library = library;
  std::string missing;
  Resolve(library, "WEP", &module.WEP, &missing);
  Resolve(library, "XGETFILEPREF", &module.XGETFILEPREF, &missing);
  Resolve(library, "XSETFILEPREF", &module.XSETFILEPREF, &missing);
  Resolve(library, "XOPEN", &module.XOPEN, &missing);
  Resolve(library, "XQUIET", &module.XQUIET, &missing);
  Resolve(library, "XCLOSE", &module.XCLOSE, &missing);
  Resolve(library, "XGETINFO", &module.XGETINFO, &missing);
  Resolve(library, "XGETVIDEO", &module.XGETVIDEO, &missing);
  Resolve(library, "XGETAUDIO", &module.XGETAUDIO, &missing);
  Resolve(library, "LibMain", &module.LibMain, &missing);
  Resolve(library, "FindPluginResource", &module.FindPluginResource, &missing);
  if (!missing.empty()) {
    SetError(error, path + " does not export " + missing);
    ::dlclose(library);
    return std::nullopt;
  }
  const std::int16_t started = module.LibMain(kInstance, kDataSegment, kLocalHeapSize, "");
  if (started != 1) {
    SetError(error, path + ": the library initialisation returned " + std::to_string(started));
    ::dlclose(library);
    return std::nullopt;
  }
  return module;
}

void UnloadPluginModule(PluginModule& module) {
  if (module.WEP != nullptr) module.WEP(0);
  if (module.library != nullptr) ::dlclose(module.library);
  module = PluginModule{};
}

}  // namespace kvtiff::hostsim
