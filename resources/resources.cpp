#include "resources/resources.h"

#include <array>
#include <cstring>

namespace kvtiff {
namespace {

// Four-character codes are stored last character first: 'TIFF' is the bytes
// "FFIT". Every resource is padded with zeros to its size.

// TYPE: the plug-in's kind, 'IVEZ'.
constexpr std::array<std::uint8_t, 32> kType = {0, 0, 'Z', 'E', 'V', 'I'};

// XREF: the file types read. Last index 1, then two 14-byte entries: type
// code, second code, third code, flags. The flag bit of value 2 marks the
// numbered sequence.
constexpr std::array<std::uint8_t, 32> kXref = {
    0,   0,   1,   0,                                                        // last index 1
    'F', 'F', 'I', 'T', 'F', 'F', 'I', 'T', 'T', 'C', 'I', 'P', 0x10, 0xE0,  // still
    'F', 'I', 'T', 'N', 'F', 'I', 'T', 'N', 'S', 'C', 'I', 'P', 0x1A, 0xE0,  // sequence
};

// XRFF: the file-open filter, a title and a pattern for each type.
constexpr std::array<std::uint8_t, 64> kXrff = {
    0,   0,                                                         //
    'F', 'F', 'I', 'T',                                             // 2
    'T', 'i', 'f', 'f', ' ', '(', '*', '.', 't', 'i', 'f', ')', 0,  // 6
    '*', '.', 't', 'i', 'f', 0,                                     // 19
    'F', 'I', 'T', 'N',                                             // 25
    'T', 'i', 'f', 'f', ' ', 'S', 'e', 'q', 'u', 'e', 'n', 'c', 'e',
    ' ', '(', '*', '.', 't', 'i', 'f', ')', 0,  // 29
    '*', '.', 't', 'i', 'f', 0,                 // 51
};

// DRVS.
constexpr std::array<std::uint8_t, 32> kDrvs = {0, 0, 2, 0};

struct Resource {
  const char* typeName;
  std::span<const std::uint8_t> bytes;
};

constexpr Resource kResources[] = {
    {"TYPE", kType},
    {"XREF", kXref},
    {"XRFF", kXrff},
    {"DRVS", kDrvs},
};

}  // namespace

std::span<const std::uint8_t> FindResourceBytes(const char* typeName, std::int16_t id) {
  if (typeName == nullptr || id != kResourceId) return {};
  for (const Resource& r : kResources) {
    if (std::strcmp(r.typeName, typeName) == 0) return r.bytes;
  }
  return {};
}

}  // namespace kvtiff
