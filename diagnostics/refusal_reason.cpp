/*
 * Turns what a scan of a TIFF's first directory found into one sentence for a person, saying why
 * no image is drawn from it. ExplainFile drives the work: it opens and scans the file, then tries
 * the causes in order (the refusal, the size limit, a layout no frame can be drawn from, strip
 * reads that fail) and stops at the first that applies. A refusal carries a kind, a tag and some
 * numbers, and the small text builders choose words by kind first and by tag or value after that.
 * An empty text means that no cause was found. PlanFileReads and DescribeStripRead also serve
 * callers that have already scanned a file and want only the strip reads judged.
 */
#include "diagnostics/refusal_reason.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "host/tiff_info.h"
#include "platform/local_file.h"
#include "plugin/frame_render.h"
#include "plugin/image_info.h"
#include "system/local_file_source.h"
#include "tiff/compressions.h"
#include "tiff/directory_fields.h"
#include "tiff/directory_scan.h"
#include "tiff/strip_reads.h"
#include "tiff/tiff_tags.h"
#include "tiff/tiff_values.h"

namespace kvtiff::tools {
namespace {

// Tags without a case still get a usable name from their number, so a refusal over tag 700 reads
// "tag 700" and no caller has to handle an unknown tag.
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

// " (name)" of a code its table knows, else nothing.
std::string NameAfter(const char* name) {
  return name == nullptr ? "" : " (" + std::string(name) + ")";
}
// A code the table lacks gives an empty string, so the message then shows the bare number with
// nothing in brackets after it.
std::string CompressionName(std::uint16_t code) {
  const Compression* c = FindCompression(code);
  return NameAfter(c == nullptr ? nullptr : c->name);
}
// Takes the table by reference to an array so that its length N is deduced and reaches FindValue
// with it.
template <std::size_t N>
std::string ValueName(const TiffValue (&table)[N], std::uint32_t code) {
  // The value can come from a 32-bit entry. Codes over 0xFFFF are not looked up at all, so 70000
  // is printed without a name, and the cast to int never meets a number it can't hold.
  const TiffValue* v = code <= 0xFFFF ? FindValue(table, static_cast<int>(code)) : nullptr;
  return NameAfter(v == nullptr ? nullptr : v->name);
}

// "1 (a), 2 (b) and 3 (c)": the lines of a table that are taken.
template <typename Line, typename Taken>
std::string TakenList(const Line* begin, const Line* end, Taken taken) {
  // The names are gathered before they are joined because the joining word depends on which one is
  // last. With three names, index 1 gets ", " in front and index 2 gets " and "; with two, index 1
  // gets " and "; a single name gets neither, and no names give an empty string.
  std::vector<std::string> names;
  for (const Line* line = begin; line != end; ++line) {
    if (taken(*line)) names.push_back(std::to_string(line->code) + NameAfter(line->name));
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}
// For the TiffValue tables, whose lines carry a taken flag. The compressions go to the general
// form directly, since theirs is the answer of accepted().
template <std::size_t N>
std::string TakenList(const TiffValue (&table)[N]) {
  return TakenList(table, table + N, [](const TiffValue& v) { return v.taken; });
}

// The compressions the plug-in reads, as a list for a person.
std::string AcceptedCompressions() {
  return TakenList(std::begin(kCompressions), std::end(kCompressions),
                   [](const Compression& c) { return c.accepted(); });
}

// A number of samples per pixel the plug-in does not take.
std::string SampleCountNotTaken(std::uint32_t samples) {
  return std::to_string(samples) + " samples per pixel" +
         (samples == 2   ? " (grey with alpha)"
          : samples == 5 ? " (CMYK with alpha)"
                         : "") +
         ": the plug-in takes 1, 3 and 4";
}

// Words a refusal of kind kValue, where r.value is the value found. The lists of what is taken are
// built from the tables at each call, so a change of a table's taken flags shows here by itself;
// the numbers for bits and samples are written out in the text and have to be changed by hand.
std::string ValueNotTaken(const Refusal& r) {
  const std::string v = std::to_string(r.value);
  switch (r.tag) {
    case kTagCompression:
      return "compression " + v + CompressionName(static_cast<std::uint16_t>(r.value)) +
             " is not one the plug-in reads: it reads " + AcceptedCompressions();
    case kTagPredictor:
      return "predictor " + v + ValueName(kPredictors, r.value) +
             " is not one the plug-in takes: it takes " + TakenList(kPredictors);
    case kTagPhotometric:
      return "photometric interpretation " + v + ValueName(kPhotometrics, r.value) +
             " is not one the plug-in takes: it takes " + TakenList(kPhotometrics);
    case kTagPlanarConfig:
      return "planar configuration " + v + ValueName(kPlanarConfigs, r.value) +
             ": the plug-in takes " + TakenList(kPlanarConfigs) + " only";
    case kTagBitsPerSample:
      return v + " bits per sample: the plug-in takes 1, 4 and 8";
    case kTagSamplesPerPixel:
      return SampleCountNotTaken(r.value);
    default:
      return TagName(r.tag) + " " + v + " is not taken";
  }
}

// A tag other than 0 means that the directory was read but that entry's values were not. With tag
// 0 the trouble is the directory or the file itself, and r.value then holds a code for the step
// that failed, not a value from the file.
std::string UnreadableText(const Refusal& r) {
  if (r.tag != 0) return TagName(r.tag) + "'s values lie past the end of the file";
  switch (r.value) {
    case kUnreadableEntryCount:
      return "its first directory lies past the end of the file";
    case kUnreadableEntries:
      return "its first directory is cut short by the end of the file";
    default:
      return "its length can't be had";
  }
}

// Which fields of the refusal mean something depends on its kind, so each case reads only its own.
// The texts that begin with "its" rely on the caller to have named the file.
std::string Describe(const Refusal& r) {
  switch (r.kind) {
    case RefusalKind::kEntryForm:
      return TagName(r.tag) + " has type " + std::to_string(r.type) + " and count " +
             std::to_string(r.count) + ", which the plug-in does not take for it";
    case RefusalKind::kValue:
      return ValueNotTaken(r);
    case RefusalKind::kMissing:
      // These two tags come before the general text because their absence says something about the
      // image as a whole, which a bare tag name would not tell a person.
      if (r.tag == kTagColorMap) return "a palette image (photometric 3) without a ColorMap";
      if (r.tag == kTagStripOffsets) return "no StripOffsets: the image has no strips to read";
      return "no " + TagName(r.tag) + " in the first directory";
    case RefusalKind::kNotGiven:
      return TagName(r.tag) + " is 65535, which the plug-in reads as \"not given\"";
    case RefusalKind::kSampleCount:
      // The number of samples is in count for this kind, while ValueNotTaken takes it from value.
      return SampleCountNotTaken(r.count);
    case RefusalKind::kValueCount:
      // Four samples per pixel with three BitsPerSample values of 8 give "BitsPerSample has 3
      // values for 4 samples per pixel (one of them 8)".
      return "BitsPerSample has " + std::to_string(r.count) + " values for " +
             std::to_string(r.samples) + (r.samples == 1 ? " sample" : " samples") +
             " per pixel (one of them " + std::to_string(r.value) +
             "): the plug-in takes one value per sample, all equal";
    case RefusalKind::kOver16Bits:
      return TagName(r.tag) + " " + std::to_string(r.value) +
             " is more than a 16-bit size holds (and over the " + std::to_string(kMaxImportSize) +
             "-pixel limit)";
    case RefusalKind::kUnequalValues:
      return "BitsPerSample differs between samples (one of them is " + std::to_string(r.value) +
             "): the plug-in takes equal samples only";
    case RefusalKind::kStripCounts:
      // One kind covers three faults, told apart by the count: none, then too many. What remains
      // is a count that would be fine alone, so the fault must be that the two strip tags
      // disagree. The order matters, since the last text is given without a test.
      if (r.count == 0) return TagName(r.tag) + " has no values";
      if (r.count > static_cast<std::uint32_t>(tiff_info::kMaxStrips)) {
        return std::to_string(r.count) + " strips: more than the " +
               std::to_string(tiff_info::kMaxStrips) + " the plug-in holds";
      }
      return "StripOffsets and StripByteCounts have different counts";
    case RefusalKind::kTiles:
      return "the image is stored in tiles (" + TagName(r.tag) +
             "): the plug-in reads images stored in strips only";
    case RefusalKind::kUnreadable:
      return UnreadableText(r);
    case RefusalKind::kNoEntries:
      return "its first directory has no entries";
    case RefusalKind::kFirstStripOffset:
      return "the first strip's offset is 0: the image has no strips to read";
    case RefusalKind::kNotTiff:
      // ExplainFile answers this kind from the file's first bytes before it would come here; this
      // text is for a caller with nothing but the refusal record.
      return "not a TIFF file: it does not begin with a TIFF header";
    case RefusalKind::kNone:
      break;
  }
  return "";
}

// Names the kind of file from its first n bytes at h, of which no more than n are compared. The
// result has no verb, as NotTiffText puts "is " before it.
std::string NotTiff(const std::uint8_t* h, std::size_t n) {
  auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
    return n >= bytes.size() && std::equal(bytes.begin(), bytes.end(), h);
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "a JPEG file, not TIFF";
  if (starts({0x89, 'P', 'N', 'G'})) return "a PNG file, not TIFF";
  if (starts({'G', 'I', 'F', '8'})) return "a GIF file, not TIFF";
  if (starts({'B', 'M'})) return "a BMP file, not TIFF";
  if (n >= 2 && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    // The version's bytes as far as the file has them.
    std::uint8_t version42[2] = {};
    // The expected version is stored in the byte order the first two letters declare, so that it
    // can be compared byte by byte even when only one of its bytes exists. A file of 3 bytes, "II"
    // and 42, matches on that one byte and is called cut short; one of just "II" has no version
    // byte to contradict it and is called the same.
    StoreU16(version42, kTiffVersion, h[0] == 'M');
    const std::size_t versionBytes = std::min<std::size_t>(n - kHeaderVersion, 2);
    if (n < kHeaderBytes &&
        std::equal(h + kHeaderVersion, h + kHeaderVersion + versionBytes, version42)) {
      return "a TIFF header cut short by the end of the file: " + std::to_string(n) + " of its " +
             std::to_string(kHeaderBytes) + " bytes";
    }
  }
  // Both version bytes are there from this length on, so LoadU16 stays within the n bytes. A
  // shorter file falls to the general text below.
  if (n >= kHeaderDirectoryOffset &&
      ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    const std::uint16_t version = LoadU16(h + kHeaderVersion, h[0] == 'M');
    if (version == 43) return "a BigTIFF file (version 43), which the plug-in does not read";
    return "not TIFF: version " + std::to_string(version) + " where TIFF has 42";
  }
  return "not a TIFF file: it does not begin with a TIFF header";
}

// Gives an empty string when frames can be laid out. These are files the scan took, whose fields
// still rule out every frame.
std::string FrameLayoutText(const DirectoryFields& f) {
  switch (FindFrameLayoutFault(f.width, f.height, f.rowsPerStrip, f.compression, f.predictor,
                               f.bitsPerSample)) {
    case FrameLayoutFault::kNone:
      break;
    case FrameLayoutFault::kNoColumns:
      return "the image is 0 pixels wide: no frame of it can be drawn";
    case FrameLayoutFault::kNoRowsPerStrip:
      return "RowsPerStrip is 0 in compressed strips: no frame of it can be drawn";
    case FrameLayoutFault::kPredictorDepth:
      return "predictor 2 (horizontal differencing) on " + std::to_string(f.bitsPerSample) +
             "-bit samples: no frame of it can be drawn, since it is undone on 8-bit samples only";
  }
  return "";
}

// The file's first bytes as a person would name them.
std::string NotTiffText(const LocalFileSource& file, std::uint64_t size) {
  std::uint8_t header[kHeaderBytes] = {};
  // Only as many bytes as the file has are asked for, so a file shorter than a header is not
  // mistaken for a failed read.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderBytes));
  if (platform::ReadLocalFile(file.fd(), header, n, 0) != static_cast<std::int64_t>(n)) {
    return "cannot be read: " + std::string(std::strerror(errno));
  }
  return "is " + NotTiff(header, n);
}

// A first directory that lies in the file, but past the farthest place the
// plug-in's reads reach; empty for any other refusal.
std::string FarDirectoryText(const Refusal& r, const LocalFileSource& file, std::uint64_t size) {
  if (r.kind != RefusalKind::kUnreadable || r.tag != 0 || r.value != kUnreadableEntryCount) {
    return "";
  }
  std::uint8_t header[kHeaderBytes] = {};
  bool swap = false;
  std::uint32_t offset = 0;
  // The tests run left to right: offset has a value from the file only once ReadHeader has
  // succeeded. An offset of 2500000000 in a file of 3000000000 bytes passes them all and gets this
  // text; in a file of 1000 bytes it is really past the end, and the empty result leaves the
  // wording to Describe.
  if (platform::ReadLocalFile(file.fd(), header, kHeaderBytes, 0) != kHeaderBytes ||
      !ReadHeader(header, &swap, &offset) || offset <= kFarthestRead || offset >= size) {
    return "";
  }
  return "its first directory lies at byte " + std::to_string(offset) + ", past the 2 GiB (byte " +
         std::to_string(kFarthestRead) + ") that the plug-in's 32-bit file positions reach";
}

}  // namespace

// Works out the strip reads from the scanned fields and the file's size alone, without reading
// pixel data. The outcome has both the read that fails and one that comes up short; it is for the
// caller to decide whether a short one matters.
StripReadOutcome PlanFileReads(const DirectoryScan& scan, std::uint64_t fileSize) {
  const DirectoryFields& f = scan.fields;
  // The plug-in's file length is a 32-bit count: a larger file's places
  // past it are reached by no read.
  const auto length = static_cast<std::int32_t>(std::min<std::uint64_t>(fileSize, INT32_MAX));
  return PlanStripReads(
      StripReadLayout::Of(f.height, ComputeBytesPerRow(f.width, f.bitsPerSample, f.samplesPerPixel),
                          f.rowsPerStrip, f.compression),
      StripTable(scan.strips, f.stripCount), length);
}

std::string DescribeStripRead(const StripRead& read, std::uint64_t fileSize) {
  const std::string cannot = ", so its frame can't be drawn";
  // Answered before any place is worked out, since this fault concerns all the strips and the text
  // names none.
  if (read.fault == StripReadFault::kNoBytes) {
    return "its strips hold no bytes (every byte count is 0), so no frame can be drawn";
  }
  // Offsets and byte counts are signed 32-bit numbers in the record, so those from 2147483648 up
  // are negative there. The casts print them as the file gives them: -2147483648 appears as
  // 2147483648.
  const std::string where = "strip " + std::to_string(read.strip) + " (" +
                            std::to_string(static_cast<std::uint32_t>(read.stripByteCount)) +
                            " bytes at " +
                            std::to_string(static_cast<std::uint32_t>(read.stripOffset)) + ") ";
  const std::string end = "past the end of the file (" + std::to_string(fileSize) + " bytes)";
  // A read that goes ahead but finds only part of its bytes; the text therefore leaves off that
  // the frame can't be drawn.
  if (read.kind == StripRead::kRead) return where + "runs " + end;
  // A negative offset is a place past 2 GiB. If the file is large enough to hold it, the limit is
  // in the reader's positions and not in the file, so this is tested before the texts that blame
  // the file's end.
  if (read.stripOffset < 0 && static_cast<std::uint32_t>(read.stripOffset) < fileSize) {
    return where + "lies past the 2 GiB (byte " + std::to_string(kFarthestRead) +
           ") that the plug-in's 32-bit file positions reach" + cannot;
  }
  // "lies" is for a strip that begins at or after the end, "runs" for one that begins inside the
  // file and goes on past it. With 2048 bytes, a strip at 3000 lies past the end and one of 512
  // bytes at 1800 runs past it.
  const bool beyond =
      read.stripOffset < 0 || static_cast<std::uint32_t>(read.stripOffset) >= fileSize;
  return where + (beyond ? "lies " : "runs ") + end + cannot;
}

Explanation ExplainFile(const std::string& path) {
  Explanation e;
  // Returns a copy of e as it stands at the call, so anything else the caller should get, such as
  // refusal, has to be set before say is called.
  auto say = [&](std::string text) {
    e.text = std::move(text);
    return e;
  };
  std::string why;
  const std::unique_ptr<LocalFileSource> opened = LocalFileSource::Open(path, &why);
  if (!opened) return say(why);
  LocalFileSource& file = *opened;
  const std::uint64_t size = file.size();

  DirectoryScan scan;
  switch (ScanDirectory(file, true, &scan)) {
    case ScanResult::kNoMemory:
      return say("memory ran out");
    case ScanResult::kRefused:
      e.refusal = scan.why;
      if (scan.why.kind == RefusalKind::kNotTiff) {
        return say(size == 0 ? "is empty: not a TIFF file" : NotTiffText(file, size));
      }
      // Asked before Describe, which for the same refusal would say that the directory is past the
      // end of the file, untrue when the file does reach that far.
      if (std::string far = FarDirectoryText(scan.why, file, size); !far.empty()) {
        return say(std::move(far));
      }
      return say(Describe(scan.why));
    case ScanResult::kDone:
      break;
  }
  const DirectoryFields& f = scan.fields;
  if (OverImportLimit(f.width, f.height)) {
    // Sizes from 32768 up read as negative in the record: shown as given.
    return say("the image is " + std::to_string(static_cast<std::uint16_t>(f.width)) + " x " +
               std::to_string(static_cast<std::uint16_t>(f.height)) + " pixels, over the " +
               std::to_string(kMaxImportSize) + "-pixel limit");
  }
  if (std::string layout = FrameLayoutText(f); !layout.empty()) return say(std::move(layout));
  const StripReadOutcome reads = PlanFileReads(scan, size);
  // Only a read that fails counts as a reason here. A strip merely cut short still leaves a frame
  // to draw, so it gives an empty text; InspectFrameFile looks at the short read too, because to
  // it such a file is not whole yet.
  if (reads.failure.kind != StripRead::kFails) return say("");
  return say(DescribeStripRead(reads.failure, size));
}

// Opens and scans the path anew at each call, so for a file still being written the text describes
// it as it is now, which may differ from what a caller's earlier scan saw.
std::string ExplainRefusal(const std::string& path) {
  return ExplainFile(path).text;
}

}  // namespace kvtiff::tools
