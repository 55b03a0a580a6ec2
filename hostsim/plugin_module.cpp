// Loading the plug-in's module as a host loads it: resolve the entry points
// (by name, and on Windows by ordinal too, which must name the same
// function), then run the library's initialisation. On Linux the module is
// a shared library, and the host runs the initialisation the way the
// run-time start-up does; on Windows it is KV-TIFF.DLL, whose own start-up
// runs it when LoadLibrary loads it, and whose registration resources are
// found with FindResource.

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "hostsim/emulated_host.h"
#include "plugin_exports.h"

namespace kvtiff::hostsim {
namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

#if defined(_WIN32)

// The module whose resources FindLoadedResource finds: the one loaded last.
HMODULE g_resourceModule = nullptr;

const std::uint8_t* FindLoadedResource(const char* typeName, std::int16_t id, std::uint32_t* size) {
  if (g_resourceModule == nullptr || typeName == nullptr) return nullptr;
  HRSRC found = ::FindResourceA(g_resourceModule, MAKEINTRESOURCEA(id), typeName);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = ::LoadResource(g_resourceModule, found);
  if (loaded == nullptr) return nullptr;
  if (size != nullptr) *size = ::SizeofResource(g_resourceModule, found);
  return static_cast<const std::uint8_t*>(::LockResource(loaded));
}

std::string LastError() {
  return "Windows error " + std::to_string(::GetLastError());
}

void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE library = ::LoadLibraryA(path.c_str());
  if (library == nullptr) *why = LastError();
  return reinterpret_cast<void*>(library);
}

void CloseLibrary(void* library) {
  ::FreeLibrary(static_cast<HMODULE>(library));
}

// The entry point by name, and by ordinal: null unless both find it, and
// the same function.
void* FindEntry(void* library, const char* name, int ordinal) {
  auto* module = static_cast<HMODULE>(library);
  FARPROC byName = ::GetProcAddress(module, name);
  FARPROC byOrdinal = ::GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
  if (byName == nullptr || byName != byOrdinal) return nullptr;
  return reinterpret_cast<void*>(byName);
}

#else

void* OpenLibrary(const std::string& path, std::string* why) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    *why = text != nullptr ? text : "unknown error";
  }
  return library;
}

void CloseLibrary(void* library) {
  ::dlclose(library);
}

// The entry point by name (a shared library has no ordinals).
void* FindEntry(void* library, const char* name, int /*ordinal*/) {
  return ::dlsym(library, name);
}

#endif

template <typename F>
bool Resolve(void* library, const char* name, int ordinal, F* entry, std::string* missing) {
  *entry = reinterpret_cast<F>(FindEntry(library, name, ordinal));
  if (*entry == nullptr && missing->empty()) missing->assign(name);
  return *entry != nullptr;
}

}  // namespace

std::optional<PluginModule> LoadPluginModule(const std::string& path, std::string* error) {
  std::string why;
  void* library = OpenLibrary(path, &why);
  if (library == nullptr) {
    SetError(error, "can't load " + path + ": " + why);
    return std::nullopt;
  }
  PluginModule module;
  module.library = library;
  std::string missing;
#define KVTIFF_RESOLVE_EXPORT(name, ordinal) \
  Resolve(library, #name, ordinal, &module.name, &missing);
  KVTIFF_PLUGIN_EXPORTS(KVTIFF_RESOLVE_EXPORT)
#undef KVTIFF_RESOLVE_EXPORT
#if defined(_WIN32)
  g_resourceModule = static_cast<HMODULE>(library);
  module.FindPluginResource = &FindLoadedResource;
#else
  // What Windows does itself when it loads a module, done by the host here.
  Resolve(library, "LibMain", 0, &module.LibMain, &missing);
  Resolve(library, "FindPluginResource", 0, &module.FindPluginResource, &missing);
#endif
  if (!missing.empty()) {
    SetError(error, path + " does not export " + missing);
    CloseLibrary(library);
    return std::nullopt;
  }
#if !defined(_WIN32)
  // The instance handle and data segment the start-up passes; the plug-in
  // keeps neither, so any values do.
  constexpr std::uint16_t kInstance = 0x1A2F;
  constexpr std::uint16_t kDataSegment = 0x1A37;
  constexpr std::uint16_t kLocalHeapSize = 1024;
  const std::int16_t started = module.LibMain(kInstance, kDataSegment, kLocalHeapSize, "");
  if (started != 1) {
    SetError(error, path + ": the library initialisation returned " + std::to_string(started));
    CloseLibrary(library);
    return std::nullopt;
  }
#endif
  return module;
}

void UnloadPluginModule(PluginModule& module) {
  if (module.WEP != nullptr) module.WEP(0);
  if (module.library != nullptr) CloseLibrary(module.library);
#if defined(_WIN32)
  if (g_resourceModule == module.library) g_resourceModule = nullptr;
#endif
  module = PluginModule{};
}

}  // namespace kvtiff::hostsim
