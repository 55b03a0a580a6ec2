// File types and the numbered names of a sequence (CLIP007.TIF,
// CLIP008.TIF, ...). Names are zero-terminated paths in drive-letter form.
#pragma once

#include <cstdint>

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

}  // namespace kvtiff
