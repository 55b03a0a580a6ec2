// Whole files as bytes: the one way the tools, the tests and the fuzz
// programs write and read the files they make.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvtiff::tools {

// Writes bytes as the whole file at path, created or truncated. False with
// a reason in *error (which may be null) when the file can't be created or
// written whole; a file written in part is removed.
[[nodiscard]] bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                                  std::string* error);

// As WriteFileBytes, but the bytes are written under a new temporary name
// in path's folder and renamed to path when complete, so that no one (a
// reader, or the folder after this process is killed) sees path in part.
// A failure leaves path as it was and no temporary file.
[[nodiscard]] bool ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                                    std::string* error);

// A new file under a new temporary name (.kvtiff-XXXXXXXX.part) in path's
// folder, its name in *temporary, opened to write; null, with errno set,
// when none can be made. The caller keeps it for removal (KeepTemporary),
// under a TerminationHold from before this call.
std::FILE* CreateTemporaryBeside(const std::string& path, std::string* temporary);

// ReplaceFileBytes in two steps, for a file written in one process and put
// in place by another: WriteFilePart writes bytes to part, a new file (never
// one that is there already) in path's folder, kept for removal should a
// termination signal end this process (*kept, for ForgetTemporary once the
// file is placed), leaving nothing at part when it fails; PlaceFilePart
// renames part to path, or removes part when it can't. Their messages name
// path.
[[nodiscard]] bool WriteFilePart(const std::string& part, const std::string& path,
                                 std::span<const std::uint8_t> bytes, int* kept,
                                 std::string* error);
[[nodiscard]] bool PlaceFilePart(const std::string& part, const std::string& path,
                                 std::string* error);

// The whole file at path; nothing when it can't be opened or read.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path);

// Makes dir a folder when it is not one yet, one level deep as mkdir makes
// it: a parent that is not there is more likely a mistyped name than a
// tree to be made. False with the reason in *error when dir is something
// else, its parent is missing or it can't be made.
[[nodiscard]] bool MakeFolder(const std::string& dir, std::string* error);

}  // namespace kvtiff::tools
