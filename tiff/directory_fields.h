// The rules for a TIFF header and the entries of a first image directory,
// apart from any file access: the parser applies them to what it reads
// through the host, and the kvtiff command to what it reads from a local
// file when it says why a file was refused. Pure computation on memory.
#pragma once

#include <cstdint>

#include "common/bytes.h"

#include "host/tiff_info.h"
#include "tiff/tiff_tags.h"

namespace kvtiff {

// The header: byte-order mark, version, offset of the first directory.
inline constexpr std::uint32_t kHeaderBytes = 8;
inline constexpr std::uint32_t kHeaderVersion = 2;
inline constexpr std::uint32_t kHeaderDirectoryOffset = 4;
// The TIFF version word.
inline constexpr std::uint16_t kTiffVersion = 42;

// Byte reversal in place: two bytes, and four (b0 b1 b2 b3 -> b3 b2 b1 b0).
void SwapShort(void* value);
void SwapLong(void* value);

// A value in the file's byte order is read with LoadU16 and LoadU32 of
// common/bytes.h, bigEndian being swapBytes: the machine's order is
// little-endian, so a file that needs its bytes swapped is big-endian.

// The 8-byte header: byte order and the offset of the first directory.
// False when the mark is neither "II" nor "MM" or the version is not 42.
[[nodiscard]] bool ReadHeader(const std::uint8_t* header, bool* swapBytes,
                              std::uint32_t* directoryOffset);

// Values of a 12-byte directory entry whose tag, type and count are already
// in machine order; the value field (bytes 8-11) is still in file order.
// Both return 0 and store the value, or 1 and store nothing.
// GetShortValue: a SHORT with count 1.
[[nodiscard]] std::int16_t GetShortValue(const std::uint8_t* entry, std::int16_t* value,
                                         bool swapBytes);
// GetShortOrLongValue: a SHORT or LONG with count 1; stores the low 16 bits.
[[nodiscard]] std::int16_t GetShortOrLongValue(const std::uint8_t* entry, std::int16_t* value,
                                               bool swapBytes);

// Converts a 12-byte entry's tag, type and count to machine order in place;
// its value field stays in file order for whoever takes a value from it.
void ConvertEntryHead(std::uint8_t* entry, bool swapBytes);

// Why a directory is refused: the first rule it breaks, with the tag and
// value concerned, so that a person can be told.
enum class RefusalKind : std::uint8_t {
  kNone,
  kEntryForm,      // a handled tag with a type or count its rule does not take
  kValue,          // a value outside the set the plug-in takes
  kMissing,        // a tag the image needs is not given
  kNotGiven,       // a size of 65535, which reads as not given
  kOver16Bits,     // a LONG size that does not fit the record's 16-bit field
  kSampleCount,    // BitsPerSample's count, a number of samples not taken
  kValueCount,     // unequal BitsPerSample values, as many as samples they are not
  kUnequalValues,  // BitsPerSample values that differ
  kStripCounts,    // strip tags whose counts differ, are 0, or exceed the record
  kTiles,          // the image is stored in tiles
  // Found by the directory scan (tiff/directory_scan.h) around these rules:
  kNotTiff,           // no "II"/"MM" header with version 42
  kUnreadable,        // a read failed: tag 0 for the directory, else the tag's values
  kNoEntries,         // a directory of no entries
  kFirstStripOffset,  // the first strip's offset is 0
};
// Where a kUnreadable refusal's read was, for tag 0.
inline constexpr std::uint32_t kUnreadableEntryCount = 0;
inline constexpr std::uint32_t kUnreadableEntries = 1;
inline constexpr std::uint32_t kUnreadableLength = 2;
struct Refusal {
  RefusalKind kind = RefusalKind::kNone;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;
  std::uint32_t samples = 0;  // kValueCount: the samples per pixel given
};

// An entry whose values lie elsewhere in the file: the last one of its tag,
// whose values are read once after every entry has been visited.
struct ValuesEntry {
  bool present = false;
  std::uint8_t bytes[kEntryBytes] = {};
  [[nodiscard]] std::uint16_t type() const;
  [[nodiscard]] std::uint32_t count() const;
  // The bytes of one value: a SHORT's 2, else a LONG's 4.
  [[nodiscard]] std::uint32_t valueBytes() const;
};

// The fields a directory gives, as the image description record holds them
// (Get*Value conventions: int16, -1 for not given), before they are checked.
//
// A tag given more than once: the last entry wins, as for every handled tag.
// Each entry is still checked against its tag's rule of type and count (and
// the strip tags' counts against each other), but values that lie elsewhere
// in the file are read for the last entry of each tag only, so a directory's
// cost is its size, however often a tag repeats.
struct DirectoryFields : TiffInfoFields {
  // The last ImageWidth or ImageLength was 65535, read as -1.
  bool widthReadAsNotGiven = false;
  bool heightReadAsNotGiven = false;
  // stripCount is fixed by the first strip tag met; every strip tag must
  // agree with it. fillOrder is 2 only for a FillOrder of 2, else 1.
  ValuesEntry bitsPerSampleValues;  // a BitsPerSample of 3 or 4 values
  ValuesEntry stripOffsets;
  ValuesEntry stripByteCounts;
  ValuesEntry colorMap;
};

// Applies one entry (head in machine order, ConvertEntryHead) to fields.
// With readStrips false the strip tags are passed over. False, with the
// reason in *why, when the entry breaks its tag's rule.
[[nodiscard]] bool VisitEntry(const std::uint8_t* entry, bool swapBytes, bool readStrips,
                              DirectoryFields* fields, Refusal* why);

// The 3 or 4 BitsPerSample values of fields->bitsPerSampleValues, as read
// from the file (count x 2 bytes at LoadU32 of its value field): they must
// all be equal, and the first becomes bitsPerSample. False, with *why, when
// they differ.
[[nodiscard]] bool TakeBitsPerSample(const std::uint8_t* values, bool swapBytes,
                                     DirectoryFields* fields, Refusal* why);

// Palette entries per channel of a ColorMap entry of count values.
[[nodiscard]] std::uint32_t ColorMapEntries(std::uint32_t count);

// True when the directory gives a ColorMap of at least one entry.
[[nodiscard]] bool HasColorMap(const DirectoryFields& fields);
// True when the image is drawn through its map: one sample of 4 or 8 bits
// marked as palette. A 1-bit palette image without a map is drawn black and
// white (index 1 white); one with three or four samples draws its samples.
[[nodiscard]] bool NeedsColorMap(const DirectoryFields& fields);

// Once every entry is visited: rowsPerStrip defaulted to height, then each
// field checked against what the plug-in takes. False, with *why, when a
// field is outside it or the image lacks a tag it needs.
[[nodiscard]] bool CompleteFields(DirectoryFields* fields, bool readStrips, Refusal* why);

}  // namespace kvtiff
