// File types and the numbered names of a sequence (CLIP007.TIF,
// CLIP008.TIF, ...). Names are zero-terminated paths in drive-letter form.
#pragma once

#include <cstdint>
#include <cstring>

namespace kvtiff {

// The flags of the first entry of the host's type table whose type code
// equals typeCode; 0 when none does.
std::uint16_t LookUpTypeFlags(std::int32_t typeCode);

// The file name after the drive and directories: with a drive ("C:..."),
// what follows the last '\' (or the colon when there is none); otherwise the
// whole path.
const char* FileNamePart(const char* path);
char* FileNamePart(char* path);

// Ends name at its last '.', looked for from its last character down to its
// second: a '.' in the first position is never cut.
void CutExtension(char* name);

// True when the file exists, asked of the operating system (OpenFile).
[[nodiscard]] bool FileExists(const char* path);

// A working copy of a FileSpec (266 bytes) for counting names in; its name
// is ended within its 260 bytes whatever the source holds.
void CopyFileSpec(std::uint8_t* copy, const std::uint8_t* fileSpec);

// True when the file name part of the FileSpec's name has an extension and,
// without it, ends in a digit. fileSpec is a 266-byte FileSpec.
[[nodiscard]] bool IsNumberedName(const std::uint8_t* fileSpec);

// Counts the number before the extension up by one, in place, at fixed
// width (CLIP009.TIF becomes CLIP010.TIF). Changes nothing and returns false
// when the name is not numbered or the count would carry out of its leftmost
// digit (CLIP9.TIF): only digits are ever changed.
[[nodiscard]] bool NextNumberedName(std::uint8_t* fileSpec);

// NextNumberedName applied n times, in one decimal addition: the same name,
// or the same false (with nothing changed) when a step would carry out of
// the digit run. n of 0 changes nothing and returns true.
[[nodiscard]] bool NthNumberedName(std::uint8_t* fileSpec, std::uint32_t n);

// The addition itself, on a file name part without directories (the host's
// "CLIP007.TIF", or the last component of a local path): n is added to the
// run of digits just before the extension's '.' (the last one, not in the
// first position), at the run's width. False, with nothing changed, when
// there is no such run or the sum does not fit it. Standard C++ only, so
// that the kvtiff command, which links no plug-in code, names a frame's file
// exactly as the plug-in does. Cost: one pass over the name.
[[nodiscard]] inline bool AddToNumberedName(char* namePart, std::uint32_t n) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t dot = std::strlen(namePart);
  while (dot > 1 && namePart[dot - 1] != '.') --dot;
  if (dot <= 1) return false;
  --dot;  // namePart[dot] is the '.'
  if (!isDigit(namePart[dot - 1])) return false;
  std::size_t start = dot - 1;
  while (start > 0 && isDigit(namePart[start - 1])) --start;
  // Digit by digit from the right, the carry holding what is left of n;
  // once it is 0 nothing further changes. The first pass only checks that
  // the sum fits, so that one that does not changes nothing.
  auto add = [&](bool write) {
    std::uint32_t carry = n;
    for (std::size_t k = dot; k > start && carry != 0; --k) {
      const std::uint32_t digit = static_cast<std::uint32_t>(namePart[k - 1] - '0') + carry % 10;
      carry = carry / 10 + digit / 10;
      if (write) namePart[k - 1] = static_cast<char>('0' + digit % 10);
    }
    return carry == 0;
  };
  return add(false) && add(true);
}

}  // namespace kvtiff
