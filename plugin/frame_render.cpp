#include "plugin/frame_render.h"

#include <algorithm>
#include <cstring>

#include "codec/fill_order.h"
#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/predictor.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "host/guards.h"
#include "host/services.h"
#include "pixels/convert_band.h"
#include "platform/windows.h"
#include "plugin/global_buffer.h"
#include "plugin/numbered_names.h"
#include "tiff/compressions.h"
#include "tiff/read_tiff_info.h"
#include "tiff/tiff_info.h"

namespace kvtiff {
namespace {

// Rows in a band, and rows of an uncompressed image read in one fill.
constexpr std::int16_t kBandRows = 16;

constexpr std::int16_t kPixelBytes = 4;              // a converted pixel
constexpr std::int16_t kHorizontalDifferencing = 2;  // predictor
constexpr std::int16_t kContiguousSamples = 1;       // planarConfig
constexpr std::int16_t kBitsReversed = 2;            // fillOrder

// Bytes of `rows` rows of `rowSize` bytes: both are 16-bit counts, whose
// product always fits 32 bits.
static_assert(std::int64_t{INT16_MAX} * INT16_MAX <= INT32_MAX);
constexpr std::int32_t RowsBytes(std::int16_t rows, std::int16_t rowSize) {
  return static_cast<std::int32_t>(rows) * rowSize;
}
constexpr std::int16_t kBandMapRows16 = static_cast<std::int16_t>(pixel_map::kBandMapRows);

class FrameRequest {
 public:
  explicit FrameRequest(const VideoRequest& request)
      : importId_(LoadI16(request.bytes + video_request::kImportId)),
        destMapId_(LoadI16(request.bytes + video_request::kDestMapId)),
        destRectAddress_(LoadU32(request.bytes + video_request::kDestRect)),
        time_(LoadI32(request.bytes + video_request::kTime)) {}

  [[nodiscard]] std::uint8_t Run();

 private:
  [[nodiscard]] bool OpenFrameFile(HostHandle record);
  [[nodiscard]] bool ReadDescription();
  [[nodiscard]] bool RowsFit() const;
  [[nodiscard]] bool ObtainBuffers();
  [[nodiscard]] bool FillUncompressed();
  [[nodiscard]] bool FillCompressed();
  [[nodiscard]] bool UndoPredictor(std::uint8_t* rows, std::int16_t rowCount, std::size_t length);
  [[nodiscard]] bool SeekNextStrip();
  [[nodiscard]] bool ReadPiece(const std::uint8_t* keep);
  [[nodiscard]] bool DrawPackBitsStripInBands();
  [[nodiscard]] bool DrawLzwStripInBands();
  void DrawFill(std::uint8_t* rows, std::size_t length, std::int16_t rowsPerFill);

  // The band map's record and all 32 rows of its pixel data; rowBytes_ is
  // at least 1.
  std::uint8_t* BandMapBytes() const {
    return BlockBytes(bandMap_, pixel_map::kPixels + static_cast<std::uint32_t>(
                                                         RowsBytes(kBandMapRows16, rowBytes_)));
  }

  const std::int16_t importId_;
  const std::int16_t destMapId_;
  const HostAddress destRectAddress_;
  const std::int32_t time_;

  // Released in reverse order: buffers, the numbered file, its description,
  // then HostCloseImportFile.
  ImportFileCloser importCloser_;
  HostHandleGuard ownDescription_;
  NamedFileCloser namedFile_;
  GlobalBuffer decodeBuffer_;
  GlobalBuffer readBuffer_;
  // For an LZW strip decoded in bands: the decoder's work area, and the
  // band's rows copied out of the window to be drawn.
  GlobalBuffer lzwArea_;
  GlobalBuffer bandRows_;

  std::int16_t fileRef_ = 0;
  HostHandle description_ = kNullAddress;
  HostHandle bandMap_ = kNullAddress;
  std::int16_t rowBytes_ = 0;

  // The description's fields, as ReadDescription found them.
  TiffInfoFields fields_;

  Rect imageRect_{};
  Rect sourceRect_{};
  std::int32_t stripIndex_ = -1;
  std::int32_t stripBytesLeft_ = 0;
  std::int16_t nextRow_ = 0;
  // One PackBits strip covering the image, decoded a band at a time into a
  // band-sized window rather than whole.
  bool packBitsBands_ = false;
  // The same for one LZW strip, decoded into a window that holds the band
  // and what later codes can still copy from.
  bool lzwBands_ = false;
  // The strip being read: the read buffer holds its bytes up to pieceEnd_,
  // and stripFileLeft_ more are still in the file (a banded strip is read
  // in pieces, any other whole).
  const std::uint8_t* pieceEnd_ = nullptr;
  std::int32_t stripFileLeft_ = 0;
  std::int32_t fileLength_ = 0;  // of the frame's file, once the buffers are obtained
};

// Room past a band in the PackBits window: the run that fills a band may
// reach up to 127 bytes beyond it.
constexpr std::int32_t kPackBitsRunSlack = 128;
// Bytes of a banded strip read at a time: many bands' worth, and more than
// the 129 bytes of the longest PackBits run.
constexpr std::int32_t kStripReadPiece = 1024 * 1024;

// The window of a banded LZW strip at first: this many bands, but no less
// than kLzwLeastWindow bytes, nor more than the strip (each with the slack
// a band needs past its end).
constexpr std::int64_t kLzwWindowBands = 4;
constexpr std::int64_t kLzwLeastWindow = 256 * 1024;

std::uint8_t FrameRequest::Run() {
  const HostHandle record = HostGetFileRecord(importId_);
  if (record == kNullAddress) return kResultFailed;
  if (LoadU32(BlockBytes(record, import_record::kSize) + import_record::kDescription) ==
      kNullAddress) {
    return kResultFailed;
  }
  if (!OpenFrameFile(record)) return kResultFailed;
  if (!ReadDescription()) return kResultFailed;

  // Sizes from 32768 up read as negative: no frame has them.
  if (fields_.width < 0 || fields_.height < 0) return kResultFailed;
  if (FindFrameLayoutFault(fields_.width, fields_.height, fields_.rowsPerStrip, fields_.compression,
                           fields_.predictor, fields_.bitsPerSample) != FrameLayoutFault::kNone) {
    return kResultFailed;
  }
  // A frame of no rows draws nothing, and has no scale to draw it at.
  if (fields_.height == 0) return kResultDone;
  if (!RowsFit()) return kResultFailed;

  SetRect(&sourceRect_, 0, 0, fields_.width, kBandRows);
  SetRect(&imageRect_, 0, 0, fields_.width, fields_.height);
  if (!ObtainBuffers()) return kResultFailed;

  if (packBitsBands_) return DrawPackBitsStripInBands() ? kResultDone : kResultFailed;
  if (lzwBands_) return DrawLzwStripInBands() ? kResultDone : kResultFailed;
  const bool uncompressed = fields_.compression == tiff_info::kCompressionNone;
  while (nextRow_ < fields_.height) {
    if (uncompressed) {
      if (!FillUncompressed()) return kResultFailed;
      DrawFill(readBuffer_.data(), readBuffer_.size(), kBandRows);
    } else {
      if (!FillCompressed()) return kResultFailed;
      DrawFill(decodeBuffer_.data(), decodeBuffer_.size(), fields_.rowsPerStrip);
    }
  }
  return kResultDone;
}

// Opens the file that holds the frame: the imported file for a still image
// and frame 0, otherwise the numbered file of the frame, parsed afresh.
bool FrameRequest::OpenFrameFile(HostHandle record) {
  const std::int32_t frame = time_ / kTimeUnitsPerFrame;
  const std::uint8_t* r = BlockBytes(record, import_record::kSize);
  const HostHandle stored = LoadU32(r + import_record::kDescription);
  if (r[import_record::kStillImage] == 0 && frame != 0) {
    // The frame is found by its name alone, so a file added to the sequence
    // after import is drawn. The name is made in one addition, whatever the
    // time: a far frame costs one name and one open. A negative frame names
    // the imported file itself; a frame whose name can't be made is a frame
    // that can't be opened.
    std::uint8_t working[file_spec::kSize];
    CopyFileSpec(working, r + import_record::kFileSpec);
    if (frame > 0 && !NthNumberedName(working, static_cast<std::uint32_t>(frame))) return false;
    std::int16_t fileRef = 0;
    if (HostOpenNamedFile(LoadI16(working + file_spec::kVolumeRef),
                          LoadI32(working + file_spec::kDirectoryId),
                          reinterpret_cast<const char*>(working + file_spec::kName),
                          kReadPermission, &fileRef) != 0) {
      return false;
    }
    importCloser_.reset(importId_);
    namedFile_.reset(fileRef);
    fileRef_ = fileRef;
    HostHandle parsed = kNullAddress;
    if (ReadTiffInfo(fileRef_, &parsed, 1) != kParseDone) return false;
    ownDescription_.reset(parsed);
    description_ = parsed;
    return true;
  }
  fileRef_ = HostOpenImportFile(importId_, 0);
  if (fileRef_ < 0) return false;
  importCloser_.reset(importId_);
  description_ = stored;
  return true;
}

bool FrameRequest::ReadDescription() {
  // The fill order lies past the strip table, whose size the fields give.
  const std::int16_t stripCount =
      TiffInfoView(BlockBytes(description_, tiff_info::kBaseSize)).stripCount();
  fields_ = TiffInfoFields::Load(
      TiffInfoView(BlockBytes(description_, tiff_info::BlockSize(stripCount))), true);
  const HostAddress globals = HostGetGlobals();
  const std::int16_t bandMapId =
      LoadI16(HostResolve(globals, host_globals::kSize) + host_globals::kBandMapId);
  bandMap_ = HostGetPixelMap(bandMapId);
  rowBytes_ = LoadI16(BlockBytes(bandMap_, pixel_map::kPixels) + pixel_map::kRowBytes);
  if (rowBytes_ < 1) return false;
  BandMapBytes();  // the host's map must have its 32 rows
  return true;
}

// The frame's rows as its fields make them, checked before anything is
// obtained. The row that width, bitsPerSample and samplesPerPixel give must
// be the stored bytesPerRow (a 16-bit field, which wraps for rows of 32768
// bytes and more), and its converted pixels must cover the width and fit a
// row of the band map: otherwise the host would copy band-map bytes that no
// conversion wrote. From here on every row and buffer size is a product of
// bytesPerRow and a 16-bit row count.
bool FrameRequest::RowsFit() const {
  if (fields_.bitsPerSample < 1 || fields_.samplesPerPixel < 1) return false;
  std::int32_t bits = 0;
  if (!CheckedMul<std::int32_t>(fields_.width, fields_.bitsPerSample, bits) ||
      !CheckedMul<std::int32_t>(bits, fields_.samplesPerPixel, bits) ||
      !CheckedAdd<std::int32_t>(bits, 7, bits) || bits / 8 != fields_.bytesPerRow) {
    return false;
  }
  const std::int32_t converted = ConvertedRowBytes(BlockBytes(description_, tiff_info::kBaseSize));
  if (converted < RowsBytes(kPixelBytes, fields_.width) || converted > rowBytes_) return false;
  // A decoder's work area is the band map's pixel data.
  const Compression* compression = FindCompression(fields_.compression);
  return compression == nullptr || !compression->needsWorkArea ||
         RowsBytes(kBandMapRows16, rowBytes_) >= static_cast<std::int32_t>(kLzwTableBytes);
}

bool FrameRequest::ObtainBuffers() {
  if (fields_.compression == tiff_info::kCompressionNone) {
    return readBuffer_.Obtain(RowsBytes(kBandRows, fields_.bytesPerRow));
  }
  // A strip of no rows gives a fill nothing; the band loop would never end.
  if (fields_.rowsPerStrip <= 0) return false;
  // A strip never holds more rows than the image has, whatever the file
  // says (32767 rows per strip for a 10-row image is common).
  const std::int16_t rowsHeld = std::min(fields_.rowsPerStrip, fields_.height);
  // A PackBits or LZW image in one strip of more than a band's rows is decoded a
  // band at a time, which keeps its rows in the cache from decoding to
  // conversion; only one strip, so no later strip would find its rows
  // where the whole-strip buffer would have kept an earlier one's.
  const bool oneStripOfBands =
      fields_.stripCount == 1 && rowsHeld == fields_.height && fields_.height > kBandRows;
  packBitsBands_ = oneStripOfBands && DecoderOf(fields_.compression) == StripDecoder::kPackBits;
  lzwBands_ = oneStripOfBands && DecoderOf(fields_.compression) == StripDecoder::kLzw;
  const std::int32_t bandBytes = RowsBytes(kBandRows, fields_.bytesPerRow);
  const std::int32_t stripBytes = RowsBytes(rowsHeld, fields_.bytesPerRow);
  std::int32_t decodeBytes = stripBytes;
  if (packBitsBands_) decodeBytes = bandBytes + kPackBitsRunSlack;
  if (lzwBands_) {
    // Room for a few bands, so that the window moves its bytes back to its
    // start only now and then; it grows if a table's strings need more.
    decodeBytes = static_cast<std::int32_t>(
        std::min<std::int64_t>(
            std::max<std::int64_t>(std::int64_t{bandBytes} * kLzwWindowBands, kLzwLeastWindow),
            stripBytes) +
        kLzwBandSlack);
    if (!lzwArea_.Obtain(static_cast<std::int32_t>(kLzwTableBytes)) ||
        !bandRows_.Obtain(bandBytes)) {
      return false;
    }
  }
  if (!decodeBuffer_.Obtain(decodeBytes)) return false;
  // The read buffer holds the largest strip as far as the file holds it
  // from the strip's offset: a count that claims more can't be read whole
  // (FillCompressed refuses it as the short read would), so a damaged table
  // costs no more than the file. Counts from 2^31 up are left to
  // FillCompressed, and a table of nothing but empty strips is refused here.
  if (HostGetFileLength(fileRef_, &fileLength_) != 0) return false;
  const std::int32_t fileLength = fileLength_;
  std::int32_t largestClaimed = 0;
  std::int32_t largestHeld = 0;
  {
    const TiffInfoView d(BlockBytes(description_, tiff_info::BlockSize(fields_.stripCount)));
    for (int i = 0; i < fields_.stripCount; ++i) {
      const std::int32_t count = d.stripByteCount(i);
      const std::int32_t offset = d.stripOffset(i);
      if (count <= 0) continue;
      largestClaimed = std::max(largestClaimed, count);
      if (offset >= 0 && offset < fileLength) {
        largestHeld = std::max(largestHeld, std::min(count, fileLength - offset));
      }
    }
  }
  if (largestClaimed <= 0) return false;
  // A banded strip is read in pieces as its bands need them.
  if (packBitsBands_ || lzwBands_) largestHeld = std::min(largestHeld, kStripReadPiece);
  return readBuffer_.Obtain(std::max(largestHeld, 1));
}

// Fills the read buffer with the next 16 rows' bytes, across strip
// boundaries; the file is positioned only when a new strip begins.
bool FrameRequest::FillUncompressed() {
  const std::int32_t size = static_cast<std::int32_t>(readBuffer_.size());
  std::int32_t filled = 0;
  while (filled < size) {
    if (stripBytesLeft_ < 1) {
      ++stripIndex_;
      if (stripIndex_ >= fields_.stripCount) break;
      std::int32_t offset = 0;
      {
        const TiffInfoView d(BlockBytes(description_, tiff_info::BlockSize(fields_.stripCount)));
        stripBytesLeft_ = d.stripByteCount(stripIndex_);
        offset = d.stripOffset(stripIndex_);
      }
      // A count from 2^31 up is no size: the strip table is damaged.
      if (stripBytesLeft_ < 0) return false;
      if (HostSetFilePosition(fileRef_, kFromStart, offset) != 0) return false;
      continue;
    }
    const std::int32_t n = std::min(size - filled, stripBytesLeft_);
    std::int32_t count = n;
    std::uint8_t* piece = readBuffer_.data() + filled;
    if (HostReadFile(fileRef_, &count, piece) != 0) {
      if (count == 0 || count == n) return false;
      // A short read: what it brought is drawn with what the buffer holds,
      // and the request goes on.
      if (fields_.fillOrder == kBitsReversed)
        ReverseBits(piece, static_cast<std::size_t>(std::clamp(count, 0, n)));
      break;
    }
    if (fields_.fillOrder == kBitsReversed) ReverseBits(piece, static_cast<std::size_t>(n));
    stripBytesLeft_ -= n;
    filled += n;
  }
  return true;
}

// Restores rowCount rows at rows (within length bytes) when the image has
// the predictor; false for samples it can't have.
bool FrameRequest::UndoPredictor(std::uint8_t* rows, std::int16_t rowCount, std::size_t length) {
  if (fields_.predictor != kHorizontalDifferencing) return true;
  if (fields_.bitsPerSample != 8) return false;
  const std::uint16_t stride = static_cast<std::uint16_t>(
      fields_.planarConfig == kContiguousSamples ? fields_.samplesPerPixel : 1);
  UndoHorizontalDifferencing(rows, static_cast<std::uint16_t>(rowCount),
                             static_cast<std::uint16_t>(fields_.width), stride, length);
  return true;
}

// Reads the next strip whole and decodes its rows into the decode buffer.
bool FrameRequest::FillCompressed() {
  // Fewer strips than the image needs: the remaining rows are drawn as the
  // decode buffer holds them, as for an uncompressed image.
  if (stripIndex_ + 1 >= fields_.stripCount) {
    ++stripIndex_;
    return true;
  }
  // The read buffer holds the largest strip as far as the file holds it, so
  // one piece is the whole strip.
  if (!SeekNextStrip() || !ReadPiece(readBuffer_.data())) return false;

  const auto sourceLength = static_cast<std::int32_t>(pieceEnd_ - readBuffer_.data());
  const std::int16_t rows = static_cast<std::int16_t>(
      std::min<std::int32_t>(fields_.rowsPerStrip, fields_.height - nextRow_));
  const std::int32_t decodedLength = RowsBytes(rows, fields_.bytesPerRow);
  std::uint8_t* destination = decodeBuffer_.data();
  const std::uint8_t* source = readBuffer_.data();
  // A damaged strip is drawn as its decoder left it: the decoders' results
  // are not looked at.
  switch (DecoderOf(fields_.compression)) {
    case StripDecoder::kModifiedHuffman:
      std::memset(destination, 0, static_cast<std::size_t>(decodedLength));
      (void)DecodeModifiedHuffman(source, destination, sourceLength, rows, fields_.width,
                                  decodeBuffer_.size());
      break;
    case StripDecoder::kLzw: {
      // The work area is lent for this call only: no host call runs while
      // the decoder holds it.
      std::uint8_t* workArea = BandMapBytes() + pixel_map::kPixels;
      // Early writers' strips carry their codes lowest bit first.
      const auto decode = IsOldStyleLzw(source, static_cast<std::uint32_t>(sourceLength))
                              ? LzwDecodeOldStyle
                              : LzwDecode;
      (void)decode(source, destination, static_cast<std::uint32_t>(sourceLength),
                   static_cast<std::uint32_t>(decodedLength), workArea);
      break;
    }
    case StripDecoder::kPackBits: {
      const std::uint8_t* sourcePosition = source;
      std::uint8_t* destinationPosition = destination;
      DecodePackBits(sourcePosition, source + sourceLength, destinationPosition,
                     destination + decodeBuffer_.size(), decodedLength);
      break;
    }
    case StripDecoder::kUncompressed:
    case StripDecoder::kNone:
      return false;
  }
  return UndoPredictor(destination, rows, decodeBuffer_.size());
}

// Positions the file at the next strip, to be read from the read buffer's
// start. A count from 2^31 up is no size: the strip table is damaged; a
// strip that claims more than the file holds from its offset can't be read
// whole, and is refused before anything of it is drawn.
bool FrameRequest::SeekNextStrip() {
  ++stripIndex_;
  std::int32_t byteCount = 0;
  std::int32_t offset = 0;
  {
    const TiffInfoView d(BlockBytes(description_, tiff_info::BlockSize(fields_.stripCount)));
    byteCount = d.stripByteCount(stripIndex_);
    offset = d.stripOffset(stripIndex_);
  }
  if (byteCount < 0) return false;
  if (HostSetFilePosition(fileRef_, kFromStart, offset) != 0) return false;
  if (byteCount > 0 && (offset >= fileLength_ || byteCount > fileLength_ - offset)) return false;
  pieceEnd_ = readBuffer_.data();
  stripFileLeft_ = byteCount;
  return true;
}

// Moves the bytes read from `keep` on to the read buffer's start and fills
// the rest from the strip, its bits put in order.
bool FrameRequest::ReadPiece(const std::uint8_t* keep) {
  std::uint8_t* const piece = readBuffer_.data();
  const auto kept = static_cast<std::int32_t>(pieceEnd_ - keep);
  std::memmove(piece, keep, static_cast<std::size_t>(kept));
  std::int32_t count =
      std::min(static_cast<std::int32_t>(readBuffer_.size()) - kept, stripFileLeft_);
  std::uint8_t* const into = piece + kept;
  // A buffer full of bytes kept would never take the rest.
  if (count == 0 && stripFileLeft_ > 0) return false;
  if (HostReadFile(fileRef_, &count, into) != 0) return false;
  if (fields_.fillOrder == kBitsReversed) ReverseBits(into, static_cast<std::size_t>(count));
  stripFileLeft_ -= count;
  pieceEnd_ = into + count;
  return true;
}

// The image's one PackBits strip, band by band: the strip is read in
// pieces, and each band's runs are decoded into the window (the run that
// completes a band may run on into the slack after it; those bytes begin
// the next band), restored, and drawn. The decoder is given whole runs
// only, but for the strip's last bytes, so the runs are the ones a
// whole-strip decode takes, in the same order with the same stops; where
// the strip's data ends, the rest of the image is zero, as the whole-strip
// buffer (zeroed when obtained) would hold it: the same pixels, damaged
// strips included.
bool FrameRequest::DrawPackBitsStripInBands() {
  if (!SeekNextStrip()) return false;
  if (fields_.predictor == kHorizontalDifferencing && fields_.bitsPerSample != 8) return false;

  const std::uint8_t* source = readBuffer_.data();
  const std::uint8_t* dataEnd = source;
  // Keeps the bytes not yet decoded and reads the next piece after them.
  const auto refill = [&]() {
    if (!ReadPiece(source)) return false;
    source = readBuffer_.data();
    dataEnd = pieceEnd_;
    return true;
  };

  std::uint8_t* const window = decodeBuffer_.data();
  std::uint8_t* const windowEnd = window + decodeBuffer_.size();
  std::size_t carried = 0;  // bytes of the band already in the window
  while (nextRow_ < fields_.height) {
    const std::int16_t rows =
        std::min(kBandRows, static_cast<std::int16_t>(fields_.height - nextRow_));
    const std::size_t bandBytes = static_cast<std::size_t>(RowsBytes(rows, fields_.bytesPerRow));
    std::uint8_t* const bandEnd = window + bandBytes;
    std::uint8_t* position = window + carried;
    while (position < bandEnd) {
      if (source >= dataEnd) {
        if (stripFileLeft_ == 0) break;  // the strip is used up
        if (!refill()) return false;
      }
      const std::uint8_t* const from = source;
      std::uint8_t* const to = position;
      const auto need = static_cast<std::int32_t>(bandEnd - position);
      DecodePackBits(source, dataEnd, position, windowEnd, need);
      // Decoding that reached the end of the piece may have cut its last
      // run, which the next piece completes: the call is made again on the
      // piece's whole runs only (the same runs write the same bytes), and
      // the rest is kept for the next piece.
      if (source == dataEnd && stripFileLeft_ > 0) {
        source = from;
        position = to;
        DecodePackBits(source, EndOfWholePackBitsRuns(from, dataEnd), position, windowEnd, need);
        if (!refill()) return false;
      }
    }
    if (position < bandEnd) std::memset(position, 0, static_cast<std::size_t>(bandEnd - position));
    if (!UndoPredictor(window, rows, bandBytes)) return false;
    DrawFill(window, bandBytes, rows);
    carried = position > bandEnd ? static_cast<std::size_t>(position - bandEnd) : 0;
    std::memmove(window, bandEnd, carried);
  }
  return true;
}

// The image's one LZW strip, band by band: the strip is read in pieces and
// decoded into the window a band at a time; each band's rows are copied out
// (later codes copy from the window, so nothing may change its bytes), the
// rows decoding did not reach set to zero, as in the whole-strip buffer,
// and the predictor undone and the band drawn there: the same pixels as the
// strip decoded whole, damaged strips included. An early writer's strip is
// read and decoded whole.
bool FrameRequest::DrawLzwStripInBands() {
  if (!SeekNextStrip()) return false;
  const std::int32_t byteCount = stripFileLeft_;
  if (!ReadPiece(readBuffer_.data())) return false;
  const std::int32_t stripBytes = RowsBytes(fields_.height, fields_.bytesPerRow);
  void* const workArea = lzwArea_.data();
  const auto pieceLength = [&] {
    return static_cast<std::uint32_t>(pieceEnd_ - readBuffer_.data());
  };
  if (IsOldStyleLzw(readBuffer_.data(), pieceLength())) {
    const std::uint32_t first = pieceLength();
    if (!readBuffer_.Grow(std::max(byteCount, 1), first)) return false;
    pieceEnd_ = readBuffer_.data() + first;
    if (!ReadPiece(readBuffer_.data()) || !decodeBuffer_.Grow(stripBytes, 0)) return false;
    (void)LzwDecodeOldStyle(readBuffer_.data(), decodeBuffer_.data(), pieceLength(),
                            static_cast<std::uint32_t>(stripBytes), workArea);
    if (!UndoPredictor(decodeBuffer_.data(), fields_.height, decodeBuffer_.size())) return false;
    DrawFill(decodeBuffer_.data(), decodeBuffer_.size(), fields_.height);
    return true;
  }
  LzwBandsBegin(workArea, static_cast<std::uint32_t>(stripBytes));
  LzwBandsSource(workArea, readBuffer_.data(), pieceLength(), stripFileLeft_ == 0);
  std::uint8_t* const rows = bandRows_.data();
  while (nextRow_ < fields_.height) {
    const std::int16_t rowCount =
        std::min(kBandRows, static_cast<std::int16_t>(fields_.height - nextRow_));
    const auto bandBytes = static_cast<std::uint32_t>(RowsBytes(rowCount, fields_.bytesPerRow));
    LzwBand band{};
    for (;;) {
      band = LzwBandsNext(workArea, decodeBuffer_.data(),
                          static_cast<std::uint32_t>(decodeBuffer_.size()), bandBytes);
      if (band.wantsSource) {
        if (!ReadPiece(readBuffer_.data() + LzwBandsSourceUsed(workArea))) return false;
        LzwBandsSource(workArea, readBuffer_.data(), pieceLength(), stripFileLeft_ == 0);
      } else if (band.needed != 0) {
        // Twice the window at least, so that a table of long strings costs
        // few moves; never more than the strip needs.
        const std::int64_t grown = std::max<std::int64_t>(
            band.needed, std::min<std::int64_t>(
                             std::int64_t{2} * static_cast<std::int64_t>(decodeBuffer_.size()),
                             std::int64_t{stripBytes} + kLzwBandSlack));
        if (!decodeBuffer_.Grow(static_cast<std::int32_t>(grown), LzwBandsWindowUsed(workArea))) {
          return false;
        }
      } else {
        break;
      }
    }
    std::memcpy(rows, decodeBuffer_.data() + band.offset, band.decoded);
    std::memset(rows + band.decoded, 0, bandBytes - band.decoded);
    if (!UndoPredictor(rows, rowCount, bandBytes)) return false;
    DrawFill(rows, bandBytes, rowCount);
  }
  return true;
}

// Draws a fill's rows in bands of at most 16 rows, each converted into the
// band map and copied, scaled, into its share of the destination rectangle.
// The fill's rows lie at rows, bytesPerRow apart, in length bytes that hold
// at least the smaller of rowsPerFill and the rows left.
void FrameRequest::DrawFill(std::uint8_t* rows, std::size_t length, std::int16_t rowsPerFill) {
  std::int16_t k = 0;
  for (;;) {
    std::int16_t g = std::min(rowsPerFill, kBandRows);
    if (k + g > rowsPerFill) g = static_cast<std::int16_t>(rowsPerFill - k);
    if (nextRow_ + g > fields_.height) g = static_cast<std::int16_t>(fields_.height - nextRow_);
    const std::size_t sourceOffset = static_cast<std::size_t>(RowsBytes(k, fields_.bytesPerRow));
    {
      const std::uint8_t* image = BlockBytes(description_, tiff_info::kBaseSize);
      const std::size_t bandBytes = static_cast<std::size_t>(RowsBytes(kBandRows, rowBytes_));
      std::uint8_t* bandEnd = BandMapBytes() + pixel_map::kPixels + bandBytes;
      ConvertBand(image, rows + sourceOffset, length - sourceOffset, bandEnd, bandBytes, rowBytes_,
                  g);
    }
    Rect bandDestination;
    SetRect(&bandDestination, 0, nextRow_, fields_.width, static_cast<std::int16_t>(nextRow_ + g));
    sourceRect_.top = static_cast<std::int16_t>(kBandRows - g);
    // The destination is the caller's to read only where a band lands in it.
    const Rect destRect = LoadRect(HostResolve(destRectAddress_, kRectSize));
    MapRect(bandDestination, imageRect_, destRect);
    const HostHandle destinationMap = HostGetPixelMap(destMapId_);
    HostCopyPixels(MasterPointer(bandMap_), MasterPointer(destinationMap), &sourceRect_,
                   &bandDestination, 0, 0);
    nextRow_ = static_cast<std::int16_t>(nextRow_ + g);
    if (nextRow_ >= fields_.height) return;
    k = static_cast<std::int16_t>(k + g);
    if (k >= rowsPerFill) return;
  }
}

std::int16_t MapCoordinate(std::int16_t v, std::int16_t fromLow, std::int16_t fromHigh,
                           std::int16_t toLow, std::int16_t toHigh) {
  const std::int16_t toSpan = static_cast<std::int16_t>(toHigh - toLow);
  const std::int16_t offset = static_cast<std::int16_t>(v - fromLow);
  const std::int16_t fromSpan = static_cast<std::int16_t>(fromHigh - fromLow);
  const std::int32_t quotient = static_cast<std::int32_t>(toSpan) * offset / fromSpan;
  return static_cast<std::int16_t>(toLow + static_cast<std::int16_t>(quotient));
}

}  // namespace

void MapPoint(Point& point, const Rect& from, const Rect& to) {
  point.x = MapCoordinate(point.x, from.left, from.right, to.left, to.right);
  point.y = MapCoordinate(point.y, from.top, from.bottom, to.top, to.bottom);
}

void MapRect(Rect& rect, const Rect& from, const Rect& to) {
  Point topLeft{rect.left, rect.top};
  Point bottomRight{rect.right, rect.bottom};
  MapPoint(topLeft, from, to);
  MapPoint(bottomRight, from, to);
  rect = Rect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

std::uint8_t RenderFrame(const VideoRequest& request) {
  FrameRequest frame(request);
  return frame.Run();
}

}  // namespace kvtiff
