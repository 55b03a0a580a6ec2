/*
 * Writes, replaces and reads whole files, and makes single folders. The writers share one helper
 * that writes, closes and cleans up after itself. A replacement goes to a temporary file in the
 * target's folder and is renamed over the target once closed, either in one call or as separate
 * write and place steps. Creating a temporary and registering it for removal happen under one
 * termination hold.
 */
#include "system/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "system/system_io.h"

namespace kvtiff::tools {

namespace {

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// Writes bytes to f, opened at created, and closes it; on failure removes
// created and reports the failure as one to write path.
bool WriteAndClose(std::FILE* f, const std::string& created, const std::string& path,
                   std::span<const std::uint8_t> bytes, std::string* error) {
  // An empty span may have a null data pointer, so fwrite is skipped and the file is simply left
  // empty.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Taken before fclose, which may change errno; the message uses this value for a failed write
  // and the later one for a failed close.
  const int saved = errno;
  // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
  // close.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(created.c_str());
    return Fail(error, "can't write " + path + ": " + std::strerror(written ? errno : saved));
  }
  return true;
}

}  // namespace

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error) {
  // Opening truncates at once, so the old content is lost even if the write then fails and the
  // file is removed.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(error, "can't create " + path + ": " + std::strerror(errno));
  return WriteAndClose(f, path, path, bytes, error);
}

std::FILE* CreateTemporaryBeside(const std::string& path, std::string* temporary) {
  // Being in the same folder lets the later rename replace the target without crossing file
  // systems. For a bare name the folder is empty, which means the current one.
  const std::filesystem::path folder = PathOfName(path).parent_path();
  // A short name, whatever the length of path's own, created only where
  // nothing is: a file that happens to have the name is never touched.
  std::random_device random;
  std::FILE* f = nullptr;
  for (int attempt = 0; f == nullptr && attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".kvtiff-%08x.part", static_cast<unsigned>(random()));
    *temporary = NameOfPath(folder / name);
    f = CreateNewFile(*temporary);
    // Only a name already taken is worth another try; other errors end the loop with errno left
    // for the caller.
    if (f == nullptr && errno != EEXIST) break;
  }
  return f;
}

bool ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string* error) {
  std::FILE* f = nullptr;
  std::string temporary;
  int kept = -1;
  {
    // Made and kept for removal with no termination in between.
    const TerminationHold hold;
    f = CreateTemporaryBeside(path, &temporary);
    if (f == nullptr) return Fail(error, "can't create " + path + ": " + std::strerror(errno));
    kept = KeepTemporary(temporary);
  }
  const bool written = WriteAndClose(f, temporary, path, bytes, error);
  // Held again so that the rename, or the removal, and the forgetting can't be split by a
  // termination.
  const TerminationHold hold;
  std::error_code ec;
  if (written) std::filesystem::rename(PathOfName(temporary), PathOfName(path), ec);
  // A failed write has already removed the temporary; only a failed rename leaves it to be removed
  // here.
  if (written && ec) std::remove(temporary.c_str());
  ForgetTemporary(kept);
  if (!written) return false;
  if (ec) return Fail(error, "can't write " + path + ": " + ec.message());
  return true;
}

// On success the part stays registered and *kept is the caller's to forget. *kept is left
// untouched when the part can't be created, and is -1 when writing it fails.
bool WriteFilePart(const std::string& part, const std::string& path,
                   std::span<const std::uint8_t> bytes, int* kept, std::string* error) {
  std::FILE* f = nullptr;
  {
    const TerminationHold hold;
    f = CreateNewFile(part);
    if (f == nullptr) return Fail(error, "can't create " + path + ": " + std::strerror(errno));
    *kept = KeepTemporary(part);
  }
  if (WriteAndClose(f, part, path, bytes, error)) return true;
  // The part itself is already gone, removed by WriteAndClose, so only its registration is
  // dropped.
  ForgetTemporary(*kept);
  *kept = -1;
  return false;
}

// Leaves the registration alone, as it may belong to another process: whoever holds the kept
// number forgets it.
bool PlaceFilePart(const std::string& part, const std::string& path, std::string* error) {
  const TerminationHold hold;
  std::error_code ec;
  std::filesystem::rename(PathOfName(part), PathOfName(path), ec);
  if (ec) {
    std::remove(part.c_str());
    return Fail(error, "can't write " + path + ": " + ec.message());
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
  // fread returns 0 both at the end and on an error, and ferror tells them apart. An empty file
  // thus gives an empty vector, not nothing.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

bool MakeFolder(const std::string& dir, std::string* error) {
  std::error_code ec;
  const std::filesystem::path folder = PathOfName(dir);
  // Links are followed, so a link to a folder counts as one. The error_code overloads keep these
  // checks from throwing.
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (std::filesystem::exists(folder, ec)) {
    *error = dir + ": is there, and is not a folder";
    return false;
  }
  const std::filesystem::path parent = folder.parent_path();
  // A bare name has an empty parent, the current folder, which needs no check.
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    *error = dir + ": its folder " + NameOfPath(parent) + " does not exist";
    return false;
  }
  if (!std::filesystem::create_directory(folder, ec) || ec) {
    *error = "can't create " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace kvtiff::tools
