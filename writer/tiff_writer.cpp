/*
 * Encodes an image held in memory as a TIFF file with a single directory, in either byte order.
 * EncodeTiff checks the image with Validate, cuts the rows into strips and compresses them, builds
 * the directory entries, lays out the file, and only then writes the bytes through Output. The
 * order matters: entry types depend on strip sizes and offsets, and offsets depend on the size of
 * the entries. WriteTiffFile puts the result on disk.
 */
#include "writer/tiff_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "codec/lzw.h"
#include "codec/packbits.h"
#include "codec/predictor.h"
#include "common/bytes.h"
#include "system/file_bytes.h"
#include "tiff/tiff_tags.h"

namespace kvtiff::tools {
namespace {

constexpr std::uint32_t kHeaderBytes = 8;
// Orientation: how the stored rows and columns lie in the picture.
constexpr std::uint16_t kOrientationTag = 274;

// Returns false so that a check can set the reason and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// One directory entry. Rationals are held as numerator, denominator pairs
// in values, so a RATIONAL of count n has 2n values.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint32_t> values;

  std::uint32_t Count() const {
    // The resolution {72, 1} is one RATIONAL, so its count is 1 though it holds two values.
    return static_cast<std::uint32_t>(type == kTypeRational ? values.size() / 2 : values.size());
  }
  // More than 4 bytes don't fit an entry's own value field. Three SHORTs take 6 and go elsewhere
  // in the file; two take 4 and stay.
  std::uint32_t ValueBytes() const {
    return static_cast<std::uint32_t>(values.size()) * (type == kTypeShort ? 2 : 4);
  }
};

// Writes numbers in the file's byte order.
class Output {
 public:
  // Keeps a reference to the vector, which must outlive this object and already have its full
  // size: the Put methods overwrite bytes and never grow it.
  Output(std::vector<std::uint8_t>* bytes, bool bigEndian) : bytes_(*bytes), big_(bigEndian) {}

  void Put16(std::uint32_t at, std::uint32_t v) {
    // Keeps the low 16 bits only, so a SHORT entry must hold values up to 65535; shortOrLong sees
    // to that where a value can be larger.
    StoreU16(&bytes_[at], static_cast<std::uint16_t>(v), big_);
  }
  void Put32(std::uint32_t at, std::uint32_t v) { StoreU32(&bytes_[at], v, big_); }
  // The values of e, packed from at on.
  void PutValues(std::uint32_t at, const Entry& e) {
    for (std::uint32_t v : e.values) {
      if (e.type == kTypeShort) {
        Put16(at, v);
        at += 2;
      } else {
        Put32(at, v);
        at += 4;
      }
    }
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  bool big_;
};

// Rounds up to an even number, 13 to 14 and 14 to 14, because TIFF wants values and strips to
// begin on a word boundary.
std::uint32_t Even(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + 1) & ~1ull);
}

// The encoder relies on these checks and doesn't repeat them: they keep the 16-bit casts exact and
// the row pointers inside im.rows.
bool Validate(const TiffImage& im, std::string* error) {
  // The coders take row counts and widths as 16-bit numbers, so 65535 is the most they can be
  // given.
  if (im.width < 1 || im.width > 65535 || im.height < 1 || im.height > 65535) {
    return Fail(error, "width and height must be 1 to 65535");
  }
  const int bits = im.bitsPerSample;
  const int spp = im.samplesPerPixel;
  switch (im.photometric) {
    case 0:
    case 1:
    case 3:
      if (spp != 1 || (bits != 1 && bits != 4 && bits != 8)) {
        return Fail(error, "grey and palette images take one sample of 1, 4 or 8 bits");
      }
      break;
    case 2:
      if ((spp != 3 && spp != 4) || (bits != 4 && bits != 8)) {
        return Fail(error, "RGB images take 3 or 4 samples of 4 or 8 bits");
      }
      break;
    default:
      return Fail(error, "photometric must be 0, 1, 2 or 3");
  }
  if (im.photometric == 3) {
    // Three colours for each possible index: 768 values at 8 bits, 48 at 4 and 6 at 1.
    if (im.colorMap.size() != 3u << bits)
      return Fail(error, "the colour map needs 3 x 2^bits values");
  } else if (!im.colorMap.empty()) {
    return Fail(error, "only a palette image has a colour map");
  }
  if (!WriterCompresses(im.compression)) {
    std::string list;
    // The list is built from the same table and test as the check, so the message follows when a
    // compression is added.
    for (const Compression& c : kCompressions) {
      if (!WriterCompresses(c.code)) continue;
      list += (list.empty() ? "" : ", ") + std::to_string(c.code) + " (" + c.name + ")";
    }
    return Fail(error, "compression must be one of " + list);
  }
  if (im.predictor != 1 && im.predictor != 2) return Fail(error, "predictor must be 1 or 2");
  // The differencing works on whole bytes, and EncodeStrip applies it only on its LZW path.
  if (im.predictor == 2 && (im.compression != kWriterLzw || bits != 8)) {
    return Fail(error, "predictor 2 goes with LZW and 8-bit samples only");
  }
  // Zero is allowed and means one strip for the whole image.
  if (im.rowsPerStrip < 0) return Fail(error, "rowsPerStrip must not be negative");
  if (im.extraSample < 0 || im.extraSample > 2) return Fail(error, "extraSample must be 0, 1 or 2");
  if (im.orientation < 0 || im.orientation > 8) return Fail(error, "orientation must be 0 to 8");
  const std::size_t rowBytes = StoredRowBytes(im);
  // The PackBits coder takes the row length as a signed 16-bit number.
  if (im.compression == kWriterPackBits &&
      rowBytes > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
    return Fail(error, "PackBits rows are at most 32767 bytes");
  }
  // With the exact size known here, EncodeTiff can cut strips out of rows without further bounds
  // checks.
  if (im.rows.size() != rowBytes * static_cast<std::size_t>(im.height)) {
    return Fail(error, "rows must hold height x StoredRowBytes bytes");
  }
  return true;
}

// A compressed strip's data as it is stored, from its rows as they are
// given.
bool EncodeStrip(const TiffImage& im, const std::uint8_t* rows, int rowCount,
                 std::vector<std::uint8_t>* out, std::string* error) {
  // Rows are a whole number of bytes, so a strip is just rowCount of them one after another.
  const std::size_t rowBytes = StoredRowBytes(im);
  const std::size_t length = rowBytes * static_cast<std::size_t>(rowCount);
  if (im.compression == kWriterPackBits) {
    // Each row on its own, each at the place its measured size gives it, so
    // that the encoder filling every row's room exactly checks the measure.
    std::vector<std::uint16_t> sizes(static_cast<std::size_t>(rowCount), 0);
    const auto count = static_cast<std::uint16_t>(rowCount);
    const auto rowLength = static_cast<std::int16_t>(rowBytes);
    const auto stride = static_cast<std::uint16_t>(rowBytes);
    // A row's code is shorter than 64 KiB (Validate bounds the row), so the
    // sizes, counted modulo 65536, are exact.
    MeasurePackBitsRows(rows, sizes.data(), count, rowLength, stride);
    // The sum needs more than 16 bits, as a strip of many rows can pass 64 KiB.
    std::size_t total = 0;
    for (std::uint16_t s : sizes) total += s;
    out->assign(total, 0);
    std::vector<std::uint8_t*> positions(sizes.size());
    std::vector<const std::uint8_t*> ends(sizes.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      // Rows lie back to back: measured sizes 3 and 5 give the ranges 0 to 3 and 3 to 8.
      positions[r] = out->data() + at;
      at += sizes[r];
      ends[r] = out->data() + at;
    }
    if (EncodePackBitsRows(rows, positions.data(), ends.data(), count, rowLength, stride) != 1) {
      return Fail(error, "PackBits coding did not fit its measure");
    }
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      if (positions[r] != ends[r]) return Fail(error, "PackBits coding did not fill its measure");
    }
    return true;
  }
  // LZW, after differencing when the predictor asks for it.
  if (length > std::numeric_limits<std::uint32_t>::max() / 2) {
    // The limit keeps the 32-bit casts of length below exact.
    return Fail(error, "a strip is too large for LZW");
  }
  // Differencing changes the bytes in place, and the caller's rows are const, so it works on a
  // copy.
  std::vector<std::uint8_t> source(rows, rows + length);
  // Must come before the coding, since a reader undoes the two in reverse: LZW first, then the
  // differences.
  if (im.predictor == 2) {
    ApplyHorizontalDifferencing(source.data(), static_cast<std::uint16_t>(rowCount),
                                static_cast<std::uint16_t>(im.width),
                                static_cast<std::uint16_t>(im.samplesPerPixel), source.size());
  }
  // The output gets its largest possible size first and is cut to the bytes written afterwards.
  const std::uint32_t capacity = LzwEncodeBound(static_cast<std::uint32_t>(length));
  out->assign(capacity, 0);
  // Made of 32-bit words so that the table is aligned for them; the + 1 makes up for what the
  // division drops.
  std::vector<std::uint32_t> workArea(kLzwTableBytes / 4 + 1);
  std::uint32_t written = 0;
  if (!LzwEncode(source.data(), out->data(), static_cast<std::uint32_t>(length), capacity, written,
                 workArea.data())) {
    return Fail(error, "LZW coding overran its bound");
  }
  out->resize(written);
  return true;
}

}  // namespace

// Sets the shape only. The caller still has to fill rows, and colorMap for a palette image, or
// EncodeTiff refuses the image.
TiffImage ImageOf(const ImageShape& shape) {
  TiffImage image;
  image.width = shape.width;
  image.height = shape.height;
  image.samplesPerPixel = shape.samples;
  image.bitsPerSample = shape.bits;
  image.photometric = shape.photometric;
  image.compression = shape.compression;
  image.predictor = shape.predictor;
  image.rowsPerStrip = shape.rowsPerStrip;
  image.bigEndian = shape.bigEndian;
  image.longFields = shape.longFields;
  return image;
}

std::size_t StoredRowBytes(const TiffImage& image) {
  // Guards the casts below, which would turn a negative number into a huge one.
  if (image.width <= 0 || image.samplesPerPixel <= 0 || image.bitsPerSample <= 0) return 0;
  const std::uint64_t bits = static_cast<std::uint64_t>(image.width) *
                             static_cast<std::uint64_t>(image.samplesPerPixel) *
                             static_cast<std::uint64_t>(image.bitsPerSample);
  // Rounds up to whole bytes: 13 one-bit pixels take 2 bytes, 160 take 20.
  return static_cast<std::size_t>((bits + 7) / 8);
}

// Every failure comes before the file is given its size, so *file is then empty rather than half
// written.
bool EncodeTiff(const TiffImage& im, std::vector<std::uint8_t>* file, std::string* error) {
  file->clear();
  if (!Validate(im, error)) return false;

  const std::size_t rowBytes = StoredRowBytes(im);
  const int rowsPerStrip =
      im.rowsPerStrip == 0 || im.rowsPerStrip > im.height ? im.height : im.rowsPerStrip;
  // Rounds up: 120 rows in strips of 16 make 8 strips.
  const int stripCount = (im.height + rowsPerStrip - 1) / rowsPerStrip;
  // Each strip's bytes: uncompressed, the rows themselves, not copied.
  std::vector<std::vector<std::uint8_t>> encoded(static_cast<std::size_t>(stripCount));
  // The spans point into im.rows or into encoded, which has its full length from the start, so no
  // later growth moves the data under them.
  std::vector<std::span<const std::uint8_t>> strips(static_cast<std::size_t>(stripCount));
  for (int s = 0; s < stripCount; ++s) {
    const int first = s * rowsPerStrip;
    // The last strip takes what is left: with 120 rows by 16 it starts at row 112 and holds 8.
    const int count = first + rowsPerStrip > im.height ? im.height - first : rowsPerStrip;
    const std::uint8_t* rows = im.rows.data() + rowBytes * static_cast<std::size_t>(first);
    const auto i = static_cast<std::size_t>(s);
    if (im.compression == kWriterNoCompression) {
      strips[i] = std::span(rows, rowBytes * static_cast<std::size_t>(count));
      continue;
    }
    if (!EncodeStrip(im, rows, count, &encoded[i], error)) return false;
    strips[i] = encoded[i];
  }

  // The directory. Strip offsets are filled in once the layout is known.
  const auto shortOrLong = [&](std::uint64_t largest) {
    // longFields forces LONG even where the value would fit a SHORT.
    return !im.longFields && largest <= 0xFFFF ? kTypeShort : kTypeLong;
  };
  // TIFF wants the entries in ascending order of tag, and nothing sorts them here: a new tag must
  // be added at its numeric place, as Orientation is.
  std::vector<Entry> entries;
  const auto add = [&](std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
    entries.push_back(Entry{tag, type, std::move(values)});
  };
  // The larger side decides, so width and height share one type.
  const auto dimension = shortOrLong(static_cast<std::uint64_t>(std::max(im.width, im.height)));
  add(kTagImageWidth, dimension, {static_cast<std::uint32_t>(im.width)});
  add(kTagImageLength, dimension, {static_cast<std::uint32_t>(im.height)});
  // One value for each sample, so an RGB image has three equal ones.
  add(kTagBitsPerSample, kTypeShort,
      std::vector<std::uint32_t>(static_cast<std::size_t>(im.samplesPerPixel),
                                 static_cast<std::uint32_t>(im.bitsPerSample)));
  add(kTagCompression, kTypeShort, {static_cast<std::uint32_t>(im.compression)});
  add(kTagPhotometric, kTypeShort, {static_cast<std::uint32_t>(im.photometric)});
  // An index, not a reference, because later additions may move the entries.
  const std::size_t offsetsIndex = entries.size();
  add(kTagStripOffsets, kTypeLong, std::vector<std::uint32_t>(strips.size(), 0));
  // An orientation of 0 writes no tag at all.
  if (im.orientation != 0) {
    add(kOrientationTag, kTypeShort, {static_cast<std::uint32_t>(im.orientation)});
  }
  add(kTagSamplesPerPixel, kTypeShort, {static_cast<std::uint32_t>(im.samplesPerPixel)});
  add(kTagRowsPerStrip, shortOrLong(static_cast<std::uint64_t>(rowsPerStrip)),
      {static_cast<std::uint32_t>(rowsPerStrip)});
  std::vector<std::uint32_t> byteCounts;
  std::uint64_t largestCount = 0;
  std::uint64_t stripBytes = 0;
  for (const auto& s : strips) {
    // The directory gets the true length, while stripBytes counts the padding too: a 13-byte strip
    // is listed as 13 and takes 14.
    byteCounts.push_back(static_cast<std::uint32_t>(s.size()));
    largestCount = std::max<std::uint64_t>(largestCount, s.size());
    stripBytes += Even(s.size());
  }
  add(kTagStripByteCounts, shortOrLong(largestCount), byteCounts);
  // 72 / 1, in the unit given further down, where 2 stands for the inch.
  add(kTagXResolution, kTypeRational, {72, 1});
  add(kTagYResolution, kTypeRational, {72, 1});
  add(kTagPlanarConfig, kTypeShort, {1});
  add(kTagResolutionUnit, kTypeShort, {2});
  if (im.predictor == 2) add(kTagPredictor, kTypeShort, {2});
  if (im.photometric == 3) {
    add(kTagColorMap, kTypeShort,
        std::vector<std::uint32_t>(im.colorMap.begin(), im.colorMap.end()));
  }
  if (im.samplesPerPixel == 4) {
    add(kTagExtraSamples, kTypeShort, {static_cast<std::uint32_t>(im.extraSample)});
  }

  // Layout: header, directory, out-of-line values, strips. layValues places
  // the values and returns where the strips start.
  const std::uint32_t directoryBytes =
      2 + kEntryBytes * static_cast<std::uint32_t>(entries.size()) + 4;
  // An uncompressed RGB image without orientation has 13 entries of 12 bytes: 2 + 156 + 4 = 162,
  // so its values start at offset 170. A 0 here marks a value kept in its entry.
  std::vector<std::uint32_t> valueAt(entries.size(), 0);
  const auto layValues = [&] {
    std::uint64_t end = kHeaderBytes + directoryBytes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Cleared on each pass, as a second layout can bring a value back into its entry: two strip
      // offsets take 8 bytes as LONG but 4 as SHORT.
      valueAt[i] = 0;
      if (entries[i].ValueBytes() > 4) {
        valueAt[i] = static_cast<std::uint32_t>(end);
        end = Even(end + entries[i].ValueBytes());
      }
    }
    return end;
  };
  // The strip offsets' type depends on their values, which depend on the
  // size of the offsets: lay out with LONG, whose last offset SHORT can
  // only lower.
  std::uint64_t end = layValues();
  if (end + stripBytes > 0xFFFFFFFFull) return Fail(error, "the file would pass 4 GiB");
  // Safe to hold as a reference now that no entry is added any more.
  Entry& offsets = entries[offsetsIndex];
  // The end of the file lies beyond every strip's start, so if it fits a SHORT, all the offsets
  // do.
  offsets.type = shortOrLong(end + stripBytes);
  // Shorter offsets move the values after them and the strips, so all places are worked out again
  // before any offset is stored.
  if (offsets.type == kTypeShort) end = layValues();
  std::uint64_t at = end;
  for (std::size_t s = 0; s < strips.size(); ++s) {
    offsets.values[s] = static_cast<std::uint32_t>(at);
    // Steps by the padded size, which keeps each strip on an even offset.
    at += Even(strips[s].size());
  }

  // The zeros stay as the padding after odd strips and as the unused part of short value fields.
  file->assign(static_cast<std::size_t>(at), 0);
  Output out(file, im.bigEndian);
  (*file)[0] = (*file)[1] = im.bigEndian ? 'M' : 'I';
  // 42 is TIFF's fixed mark after the byte order letters; the number at 4 says where the directory
  // starts, right after the header.
  out.Put16(2, 42);
  out.Put32(4, kHeaderBytes);
  out.Put16(kHeaderBytes, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::uint32_t p = kHeaderBytes + 2 + kEntryBytes * static_cast<std::uint32_t>(i);
    out.Put16(p, e.tag);
    out.Put16(p + 2, e.type);
    out.Put32(p + 4, e.Count());
    // The same test as in layValues, so an entry points elsewhere exactly when a place was laid
    // out for it.
    if (e.ValueBytes() > 4) {
      out.Put32(p + 8, valueAt[i]);
      out.PutValues(valueAt[i], e);
    } else {
      out.PutValues(p + 8, e);  // left-justified in the field, the rest zero
    }
  }
  // The directory's last 4 bytes would point to a next one; 0 ends the chain.
  out.Put32(kHeaderBytes + directoryBytes - 4, 0);
  for (std::size_t s = 0; s < strips.size(); ++s) {
    if (!strips[s].empty())
      std::memcpy(file->data() + offsets.values[s], strips[s].data(), strips[s].size());
  }
  return true;
}

bool WriteTiffFile(const std::string& path, const TiffImage& image, std::string* error) {
  std::vector<std::uint8_t> bytes;
  // Encodes the whole file in memory first, so an image that is refused never touches the path.
  if (!EncodeTiff(image, &bytes, error)) return false;
  return WriteFileBytes(path, bytes, error);
}

}  // namespace kvtiff::tools
