/*
 * Finds one sentence that says why a TIFF file is refused, by examining the file in stages: its
 * kind, the header, the first directory, the entries, where their values lie, and the image size.
 * The first stage that finds something returns its text, and an empty string means that none did.
 * Entry heads are converted in place, shown to an optional visitor and then judged; the judging
 * calls gather what they accept in one fields record that later stages use, and report what they
 * don't as a Refusal, which is put into words here.
 */
#include "tools/refusal_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "tiff/directory_fields.h"
#include "tiff/tiff_info.h"
#include "tiff/tiff_tags.h"

namespace kvtiff::tools {
namespace {

// An open file descriptor, closed on every way out.
class LocalFile {
 public:
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  int fd() const { return fd_; }

  // Exactly count bytes at position, or false.
  bool ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
      // pread may return fewer bytes than asked, so the loop goes on from where it stopped. An
      // interrupted call is repeated; reaching the end of the file early (n of 0) is a failure.
      const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      position += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

std::string TagName(std::uint16_t tag) {
  switch (tag) {
    case kTagImageWidth:
      return "ImageWidth";
    case kTagImageLength:
      return "ImageLength";
    case kTagBitsPerSample:
      return "BitsPerSample";
    case kTagCompression:
      return "Compression";
    case kTagPhotometric:
      return "PhotometricInterpretation";
    case kTagFillOrder:
      return "FillOrder";
    case kTagStripOffsets:
      return "StripOffsets";
    case kTagSamplesPerPixel:
      return "SamplesPerPixel";
    case kTagRowsPerStrip:
      return "RowsPerStrip";
    case kTagStripByteCounts:
      return "StripByteCounts";
    case kTagPlanarConfig:
      return "PlanarConfiguration";
    case kTagPredictor:
      return "Predictor";
    case kTagColorMap:
      return "ColorMap";
    case kTagTileWidth:
      return "TileWidth";
    case kTagTileLength:
      return "TileLength";
    case kTagTileOffsets:
      return "TileOffsets";
    case kTagTileByteCounts:
      return "TileByteCounts";
    default:
      return "tag " + std::to_string(tag);
  }
}

// The text starts with a space so that it can follow the number directly: 7 gives "compression 7
// (JPEG)", and a number not listed here adds nothing.
std::string CompressionName(std::uint32_t c) {
  switch (c) {
    case 3:
      return " (CCITT Group 3 fax)";
    case 4:
      return " (CCITT Group 4 fax)";
    case 6:
    case 7:
      return " (JPEG)";
    case 8:
    case 32946:
      return " (Deflate)";
    case 34712:
      return " (JPEG 2000)";
    case 34925:
      return " (LZMA)";
    case 50000:
      return " (Zstandard)";
    case 50001:
      return " (WebP)";
    default:
      return "";
  }
}

std::string PhotometricName(std::uint32_t p) {
  switch (p) {
    case 4:
      return " (transparency mask)";
    case 5:
      return " (CMYK)";
    case 6:
      return " (YCbCr)";
    case 8:
    case 9:
    case 10:
      return " (CIE L*a*b*)";
    default:
      return "";
  }
}

// The accepted values are written out in these sentences, so a change in what the plug-in takes
// has to be made here as well.
std::string ValueNotTaken(const Refusal& r) {
  const std::string v = std::to_string(r.value);
  switch (r.tag) {
    case kTagCompression:
      return "compression " + v + CompressionName(r.value) +
             " is not one the plug-in reads: it reads 1 (none), 2 (CCITT Modified Huffman), "
             "5 (LZW) and 32773 (PackBits)";
    case kTagPredictor:
      return "predictor " + v +
             " is not one the plug-in takes: it takes 1 (none) and 2 (horizontal differencing)";
    case kTagPhotometric:
      return "photometric interpretation " + v + PhotometricName(r.value) +
             " is not one the plug-in takes: it takes 0 (white is zero), 1 (black is zero), "
             "2 (RGB) and 3 (palette)";
    case kTagPlanarConfig:
      return "planar configuration " + v +
             (r.value == 2 ? " (each sample in a plane of its own)" : "") +
             ": the plug-in takes contiguous samples (1) only";
    case kTagBitsPerSample:
      return v + " bits per sample: the plug-in takes 1, 4 and 8";
    case kTagSamplesPerPixel:
      return v + " samples per pixel: the plug-in takes 1, 3 and 4";
    case kTagFillOrder:
      return "fill order " + v + ": the plug-in takes 1 and 2";
    default:
      return TagName(r.tag) + " " + v + " is not taken";
  }
}

// ExplainRefusal returns this text as it is, and its callers read an empty one as no reason found.
// A new kind of refusal therefore needs a case of its own.
std::string Describe(const Refusal& r) {
  switch (r.kind) {
    case RefusalKind::kEntryForm:
      return TagName(r.tag) + " has type " + std::to_string(r.type) + " and count " +
             std::to_string(r.count) + ", which the plug-in does not take for it";
    case RefusalKind::kValue:
      return ValueNotTaken(r);
    case RefusalKind::kMissing:
      if (r.tag == kTagColorMap) return "a palette image (photometric 3) without a ColorMap";
      if (r.tag == kTagStripOffsets) return "no StripOffsets: the image has no strips to read";
      return "no " + TagName(r.tag) + " in the first directory";
    case RefusalKind::kOver16Bits:
      return TagName(r.tag) + " " + std::to_string(r.value) +
             " is more than a 16-bit size holds (and over the " + std::to_string(kMaxImportSize) +
             "-pixel limit)";
    case RefusalKind::kUnequalValues:
      return "BitsPerSample differs between samples (one of them is " + std::to_string(r.value) +
             "): the plug-in takes equal samples only";
    case RefusalKind::kStripCounts:
      // The order matters: no values, then too many strips, and what is left is taken as two
      // counts that differ.
      if (r.count == 0) return TagName(r.tag) + " has no values";
      if (r.count > static_cast<std::uint32_t>(tiff_info::kMaxStrips)) {
        return std::to_string(r.count) + " strips: more than the " +
               std::to_string(tiff_info::kMaxStrips) + " the plug-in holds";
      }
      return "StripOffsets and StripByteCounts have different counts";
    case RefusalKind::kTiles:
      return "the image is stored in tiles (" + TagName(r.tag) +
             "): the plug-in reads images stored in strips only";
    case RefusalKind::kNone:
      break;
  }
  return "";
}

// h may hold fewer bytes than a full header, so each test compares n with what it needs before it
// looks at the bytes.
std::string NotTiff(const std::uint8_t* h, std::size_t n) {
  auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
    return n >= bytes.size() && std::equal(bytes.begin(), bytes.end(), h);
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "a JPEG file, not TIFF";
  if (starts({0x89, 'P', 'N', 'G'})) return "a PNG file, not TIFF";
  if (starts({'G', 'I', 'F', '8'})) return "a GIF file, not TIFF";
  if (starts({'B', 'M'})) return "a BMP file, not TIFF";
  if (n >= kHeaderDirectoryOffset &&
      ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    // The first letter gives the byte order: in an "MM" file the version bytes 00 2B are 43, in an
    // "II" file 2B 00 are.
    const std::uint16_t version = Convert16(h + kHeaderVersion, h[0] == 'M');
    if (version == 43) return "a BigTIFF file (version 43), which the plug-in does not read";
    return "not TIFF: version " + std::to_string(version) + " where TIFF has 42";
  }
  return "not a TIFF file: it does not begin with a TIFF header";
}

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file of another kind";
}

// Values that the parser reads from position on must lie in the file.
bool Holds(std::uint64_t fileSize, std::uint64_t position, std::uint64_t bytes) {
  // Subtracting instead of adding position and bytes avoids a wrap, and the first test keeps the
  // difference from going below zero. With a size of 100, 4 bytes at position 98 fail because only
  // 2 are left.
  return position <= fileSize && bytes <= fileSize - position;
}

}  // namespace

std::string ExplainRefusal(const std::string& path) {
  // The null pointer becomes an empty std::function, which the visitor loop tests for and skips.
  return ExplainRefusal(path, nullptr);
}

std::string ExplainRefusal(const std::string& path, const DirectoryEntryVisitor& onEntry) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const LocalFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd() < 0) return "cannot be opened: " + std::string(std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return "cannot be read: " + std::string(std::strerror(errno));
  // The kind is taken from the open descriptor, so it belongs to the very file that is read below.
  // It is settled before st_size is used, which gives a content length for regular files but not
  // for a FIFO or a device.
  if (!S_ISREG(st.st_mode)) {
    return "is " + FileKind(st.st_mode) + ", not a regular file";
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return "is empty: not a TIFF file";

  std::uint8_t header[kHeaderBytes] = {};
  // A file shorter than a header is read as far as it goes, so that NotTiff can still recognize a
  // stub that holds just "BM".
  const std::size_t headerBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderBytes));
  if (!file.ReadAt(0, header, headerBytes)) {
    return "cannot be read: " + std::string(std::strerror(errno));
  }
  bool swapBytes = false;
  std::uint32_t directoryOffset = 0;
  // The length is tested first, so ReadHeader doesn't judge the zeros that fill up a short header.
  if (headerBytes < kHeaderBytes || !ReadHeader(header, &swapBytes, &directoryOffset)) {
    return "is " + NotTiff(header, headerBytes);
  }

  std::uint8_t countBytes[2];
  if (!Holds(size, directoryOffset, sizeof countBytes) ||
      !file.ReadAt(directoryOffset, countBytes, sizeof countBytes)) {
    return "its first directory, at offset " + std::to_string(directoryOffset) +
           ", lies past the end of the file";
  }
  const std::uint32_t entryCount = Convert16(countBytes, swapBytes);
  if (entryCount == 0) return "its first directory has no entries";
  // The count comes from two bytes, which bounds this buffer at 65535 entries although the file's
  // size is only compared afterwards.
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(entryCount) * kEntryBytes);
  // Widened before the addition, since an offset close to 4 GiB would wrap in 32 bits.
  const std::uint64_t entriesAt = std::uint64_t{directoryOffset} + sizeof countBytes;
  if (!Holds(size, entriesAt, entries.size()) ||
      !file.ReadAt(entriesAt, entries.data(), entries.size())) {
    return "its first directory is cut short by the end of the file";
  }

  // This must happen once for each entry and before anything reads one. From here on tag, type and
  // count are in machine order, while the value field still needs swapBytes.
  for (std::size_t at = 0; at < entries.size(); at += kEntryBytes) {
    ConvertEntryHead(entries.data() + at, swapBytes);
  }
  // A loop of its own, so the visitor gets the entries after a refused one too.
  for (std::size_t at = 0; onEntry && at < entries.size(); at += kEntryBytes) {
    onEntry(entries.data() + at, swapBytes);
  }
  DirectoryFields fields;
  Refusal why;
  for (std::size_t at = 0; at < entries.size(); at += kEntryBytes) {
    // The first refused entry in directory order decides the reason, even if later ones would be
    // refused as well.
    if (!VisitEntry(entries.data() + at, swapBytes, true, &fields, &why)) return Describe(why);
  }
  if (fields.bitsPerSampleValues.present) {
    const ValuesEntry& kept = fields.bitsPerSampleValues;
    std::uint8_t values[4 * kShortBytes];
    // The value field is used as an offset here: the values lie elsewhere in the file, not in the
    // entry.
    const std::uint32_t at = Convert32(kept.bytes + kEntryValue, swapBytes);
    if (!Holds(size, at, kept.count() * kShortBytes) ||
        !file.ReadAt(at, values, kept.count() * kShortBytes)) {
      return "BitsPerSample's values lie past the end of the file";
    }
    if (!TakeBitsPerSample(values, swapBytes, &fields, &why)) return Describe(why);
  }
  // Where the other values lie, as the parser reads them.
  if (fields.colorMap.present) {
    const std::uint64_t perChannel = ColorMapEntries(fields.colorMap.count());
    const std::uint64_t at = Convert32(fields.colorMap.bytes + kEntryValue, swapBytes);
    const std::uint64_t stored = std::min<std::uint64_t>(perChannel, 256);
    // The blue values, last, start 2 x perChannel values after the red.
    if (stored > 0 && !Holds(size, at + 2 * kShortBytes * perChannel, kShortBytes * stored)) {
      return "the ColorMap's values lie past the end of the file";
    }
  }
  for (const ValuesEntry* kept : {&fields.stripOffsets, &fields.stripByteCounts}) {
    const std::uint64_t bytes = std::uint64_t{kept->count()} * kept->valueBytes();
    // Values of 4 bytes or less sit in the entry itself and can't lie past the end: two shorts do,
    // three shorts (6 bytes) are reached through an offset.
    if (kept->present && bytes > kLongBytes &&
        !Holds(size, Convert32(kept->bytes + kEntryValue, swapBytes), bytes)) {
      return TagName(LoadU16(kept->bytes)) + "' values lie past the end of the file";
    }
  }
  // Coming after the position checks, this leaves values past the end of the file to be reported
  // ahead of anything CompleteFields refuses.
  if (!CompleteFields(&fields, true, &why)) return Describe(why);
  {
    // The first strip's offset, where the parser looks for it.
    const ValuesEntry& kept = fields.stripOffsets;
    // The width matters for the test against 0: a short fills only the first two of the four
    // bytes, and read as a long it would take in whatever follows it.
    const bool isShort = kept.type() == kTypeShort;
    std::uint8_t first[kLongBytes] = {};
    const std::uint64_t bytes = std::uint64_t{kept.count()} * kept.valueBytes();
    if (bytes <= kLongBytes) {
      std::memcpy(first, kept.bytes + kEntryValue, kLongBytes);
    } else if (!file.ReadAt(Convert32(kept.bytes + kEntryValue, swapBytes), first,
                            kept.valueBytes())) {
      return "StripOffsets' values lie past the end of the file";
    }
    if ((isShort ? Convert16(first, swapBytes) : Convert32(first, swapBytes)) == 0) {
      return "the first strip's offset is 0: the image has no strips to read";
    }
  }

  // Sizes from 32768 up read as negative in the record: over the limit too.
  const int width = static_cast<std::uint16_t>(fields.width);
  // A height of 40000 held as -25536 comes back as 40000 through the unsigned cast; compared as
  // negative it would pass the limit.
  const int height = static_cast<std::uint16_t>(fields.height);
  // One side over the limit is enough, and exactly 2000 is still allowed.
  if (width > kMaxImportSize || height > kMaxImportSize) {
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, over the " + std::to_string(kMaxImportSize) + "-pixel limit";
  }
  return "";
}

std::string ReasonJson(const std::string& reason) {
  if (reason.empty()) return "null";
  std::string quoted = "\"";
  // The bytes are taken as unsigned because a signed char from 0x80 up would be negative and count
  // as a control character. Such bytes pass through unchanged, so the JSON is valid UTF-8 only if
  // the reason was.
  for (const unsigned char c : reason) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace kvtiff::tools
