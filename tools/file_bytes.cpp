/*
 * Moves whole files between disk and memory with C stdio. Both writers count a write as done only
 * after the close succeeds, and delete their partial file otherwise. One writes straight to the
 * path; the other fills a temporary file and renames it over the path as its last step, so a
 * failure before that leaves an existing file as it was.
 */
#include "tools/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace kvtiff::tools {

// Opening with "wb" empties an existing file at once, so a later failure loses its old contents
// too. The error pointer may be null.
bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return fail("can't create " + path + ": " + std::strerror(errno));
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Kept now because fclose can overwrite errno.
  const int saved = errno;
  // Buffered bytes may reach the disk only here, so a full disk can first show as a failed close.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return fail("can't write " + path + ": " + std::strerror(written ? errno : saved));
  }
  return true;
}

bool ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // Same folder as path, so the rename stays within one file system; a bare file name gives an
  // empty folder, meaning the current directory.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A short name, whatever the length of path's own, created only where
  // nothing is: a file that happens to have the name is never touched.
  std::random_device random;
  std::FILE* f = nullptr;
  std::string temporary;
  for (int attempt = 0; f == nullptr && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".kvtiff-%08x.part", static_cast<unsigned>(random()));
    temporary = (folder / name).string();
    f = std::fopen(temporary.c_str(), "wbx");
    // Only a name collision is worth another random name; other errors would recur.
    if (f == nullptr && errno != EEXIST) break;
  }
  if (f == nullptr) return fail("can't create " + path + ": " + std::strerror(errno));
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return fail("can't write " + path + ": " + std::strerror(written ? errno : saved));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::remove(temporary.c_str());
    return fail("can't write " + path + ": " + ec.message());
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end and on an error; this tells an empty file (an empty vector)
  // from a failed read (nullopt).
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace kvtiff::tools
