#include "plugin/numbered_names.h"

#include <cstring>

#include "common/bytes.h"
#include "host/records.h"
#include "host/services.h"
#include "platform/windows.h"

namespace kvtiff {
namespace {

// A drive-letter path begins "C:".
constexpr int kDrivePrefixLength = 2;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Index of the '.' that starts the extension of a file name part: the last
// one, not in the first position; -1 when there is none.
int ExtensionDot(const char* namePart) {
  for (int i = lstrlen(namePart) - 1; i >= 1; --i) {
    if (namePart[i] == '.') return i;
  }
  return -1;
}

}  // namespace

std::uint16_t LookUpTypeFlags(std::int32_t typeCode) {
  const HostAddress globals = HostGetGlobals();
  const HostHandle table =
      LoadU32(HostResolve(globals, host_globals::kSize) + host_globals::kTypeTable);
  const std::int16_t lastIndex =
      LoadI16(BlockBytes(table, type_table::kEntries) + type_table::kLastIndex);
  if (lastIndex < 0) return 0;
  const std::uint32_t entries = static_cast<std::uint32_t>(lastIndex) + 1;
  // At most 32768 entries: the table's size stays far within 32 bits.
  static_assert(type_table::kEntries + (INT16_MAX + 1u) * type_table::kEntrySize <= UINT32_MAX);
  const std::uint8_t* bytes =
      BlockBytes(table, type_table::kEntries + entries * type_table::kEntrySize);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* entry = bytes + type_table::kEntries + i * type_table::kEntrySize;
    if (LoadI32(entry + type_table::kEntryTypeCode) == typeCode) {
      return LoadU16(entry + type_table::kEntryFlags);
    }
  }
  return 0;
}

const char* FileNamePart(const char* path) {
  const int length = lstrlen(path);
  if (length < kDrivePrefixLength || path[kDrivePrefixLength - 1] != ':') return path;
  for (int i = length - 1; i >= 1; --i) {
    if (path[i] == '\\') return path + i + 1;
  }
  return path + kDrivePrefixLength;
}

char* FileNamePart(char* path) {
  return const_cast<char*>(FileNamePart(static_cast<const char*>(path)));
}

void CutExtension(char* name) {
  for (int i = lstrlen(name) - 1; i >= 1; --i) {
    if (name[i] == '.') {
      name[i] = '\0';
      return;
    }
  }
}

bool FileExists(const char* path) {
  OFSTRUCT reopen{};
  return OpenFile(path, &reopen, OF_EXIST) != HFILE_ERROR;
}

void CopyFileSpec(std::uint8_t* copy, const std::uint8_t* fileSpec) {
  std::memcpy(copy, fileSpec, file_spec::kSize);
  copy[file_spec::kName + file_spec::kNameSize - 1] = 0;
}

bool IsNumberedName(const std::uint8_t* fileSpec) {
  const char* name = reinterpret_cast<const char*>(fileSpec + file_spec::kName);
  // The name part is tested whole, however long: it fits a copy of the
  // whole name's size.
  char part[file_spec::kNameSize];
  lstrcpy(part, FileNamePart(name));
  if (ExtensionDot(part) < 0) return false;
  CutExtension(part);
  return IsDigit(part[lstrlen(part) - 1]);
}

bool NextNumberedName(std::uint8_t* fileSpec) {
  return NthNumberedName(fileSpec, 1);
}

bool NthNumberedName(std::uint8_t* fileSpec, std::uint32_t n) {
  if (n == 0) return true;
  return AddToNumberedName(FileNamePart(reinterpret_cast<char*>(fileSpec + file_spec::kName)), n);
}

}  // namespace kvtiff
