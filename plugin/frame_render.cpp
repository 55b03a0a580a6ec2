#include "plugin/frame_render.h"

#include <algorithm>
#include <cstring>

#include "codec/band_decoder.h"
#include "codec/fill_order.h"
#include "codec/predictor.h"
#include "common/bytes.h"
#include "common/checked.h"
#include "host/guards.h"
#include "host/services.h"
#include "host/tiff_info.h"
#include "pixels/convert_band.h"
#include "platform/windows.h"
#include "plugin/global_buffer.h"
#include "plugin/numbered_names.h"
#include "tiff/compressions.h"
#include "tiff/read_tiff_info.h"
#include "tiff/strip_reads.h"
#include "tiff/tiff_values.h"

namespace kvtiff {
namespace {

constexpr std::int16_t kPixelBytes = 4;  // a converted pixel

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
  // The strip table, reached anew in the record, which may have moved.
  [[nodiscard]] StripTable Strips() const;
  [[nodiscard]] bool RowsFit() const;
  [[nodiscard]] bool ObtainBuffers();
  [[nodiscard]] bool PlanReads();
  [[nodiscard]] bool DrawBands();
  [[nodiscard]] bool BeginStrip(BandIo& io);
  [[nodiscard]] bool DecodeBand(BandIo& io);
  [[nodiscard]] bool NextRowsPiece(BandIo& io, bool& bandDone);
  [[nodiscard]] bool NextStripPiece(BandIo& io);
  [[nodiscard]] bool ReadPiece(const std::uint8_t* keep);
  void DrawBand(std::uint8_t* rows, std::size_t length, const PlannedBand& band);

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
  // The rows of a fill (a band's rows, where a fill is one band or the
  // whole frame), the source read, the decoder's window and its place.
  GlobalBuffer rowsBuffer_;
  GlobalBuffer readBuffer_;
  GlobalBuffer window_;
  GlobalBuffer decoderState_;
  alignas(8) std::uint8_t ownPlace_[64] = {};
  void* decoderPlace_ = nullptr;  // the decoder's state: ownPlace_ or decoderState_

  std::int16_t fileRef_ = 0;
  HostHandle description_ = kNullAddress;
  HostHandle bandMap_ = kNullAddress;
  std::int16_t rowBytes_ = 0;

  // The description's fields, as ReadDescription found them, and the band
  // decoder of their compression.
  TiffInfoFields fields_;
  const BandDecoder* decoder_ = nullptr;

  Rect imageRect_{};
  Rect sourceRect_{};
  // The frame's bands and the reads of its strips, as the plan gives them.
  StripReadPlan plan_;
  // The frame is one fill of compressed rows: each band is decoded into the
  // same band-sized rows, and what decoding did not reach is zero, as in a
  // fill's buffer that nothing was read into before. Otherwise the bands of
  // a fill lie in it side by side, and what decoding did not reach keeps
  // what the fill before left there.
  bool oneFill_ = false;
  // The strip's decoder has ended (or there is no strip): its later bands
  // get nothing.
  bool stripOver_ = false;
  // The strip being read: the read buffer holds its bytes up to pieceEnd_,
  // and stripFileLeft_ more are still in the file.
  const std::uint8_t* pieceEnd_ = nullptr;
  std::int32_t stripFileLeft_ = 0;
};

// Bytes of a compressed strip read at a time, at first: many bands' worth.
// A decoder that takes a strip whole has the buffer grow to the strip.
constexpr std::int32_t kStripReadPiece = 1024 * 1024;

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
  return DrawBands() ? kResultDone : kResultFailed;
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

StripTable FrameRequest::Strips() const {
  return TiffInfoView(BlockBytes(description_, tiff_info::BlockSize(fields_.stripCount))).strips();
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
  // The band map's pixel data must span an LZW work area.
  const Compression* compression = FindCompression(fields_.compression);
  return compression == nullptr || !compression->needsWorkArea ||
         RowsBytes(kBandMapRows16, rowBytes_) >= static_cast<std::int32_t>(kLzwTableBytes);
}

bool FrameRequest::ObtainBuffers() {
  const Compression* compression = FindCompression(fields_.compression);
  if (compression == nullptr || !compression->accepted()) return false;
  decoder_ = compression->bands;
  // A small place is kept here; a large one (a table) comes from Windows.
  decoderPlace_ = ownPlace_;
  if (decoder_->stateBytes > sizeof(ownPlace_)) {
    if (!decoderState_.Obtain(static_cast<std::int32_t>(decoder_->stateBytes))) return false;
    decoderPlace_ = decoderState_.data();
  }
  const std::int32_t bandBytes = RowsBytes(kBandRows, fields_.bytesPerRow);
  // Uncompressed rows are read 16 at a time, whatever the strips.
  if (decoder_->storedAsRows) return rowsBuffer_.Obtain(bandBytes) && PlanReads();
  // A strip of no rows gives a fill nothing; the band loop would never end.
  if (fields_.rowsPerStrip <= 0) return false;
  // A strip never holds more rows than the image has, whatever the file
  // says (32767 rows per strip for a 10-row image is common).
  const std::int16_t rowsHeld = std::min(fields_.rowsPerStrip, fields_.height);
  oneFill_ = rowsHeld == fields_.height;
  const std::int32_t stripBytes = RowsBytes(rowsHeld, fields_.bytesPerRow);
  if (!rowsBuffer_.Obtain(oneFill_ ? std::min(bandBytes, stripBytes) : stripBytes)) return false;
  const BandStrip largest{static_cast<std::uint32_t>(stripBytes), fields_.bytesPerRow,
                          fields_.width};
  const std::uint32_t windowBytes =
      decoder_->windowBytes(largest, static_cast<std::uint32_t>(bandBytes));
  if (windowBytes > 0 && !window_.Obtain(static_cast<std::int32_t>(windowBytes))) return false;
  // The read buffer holds the largest strip as far as the file holds it
  // from the strip's offset, or a piece of it: a count that claims more
  // can't be read whole (the plan fails its strip as the short read
  // would), so a damaged table costs no more than the file.
  if (!PlanReads()) return false;
  const StripReadPlan::Start start = plan_.Begin(Strips());
  if (start.fault != StripReadFault::kNone) return false;
  return readBuffer_.Obtain(std::max(std::min(start.largestHeld, kStripReadPiece), 1));
}

// The plan of the frame's reads, over the file's length.
bool FrameRequest::PlanReads() {
  std::int32_t fileLength = 0;
  if (HostGetFileLength(fileRef_, &fileLength) != 0) return false;
  plan_ = StripReadPlan(StripReadLayout::Of(fields_.height, fields_.bytesPerRow,
                                            fields_.rowsPerStrip, fields_.compression),
                        fileLength);
  return true;
}

// The frame loop: each band's rows from the band decoder, what decoding did
// not reach made what the fill's buffer holds there, the predictor undone,
// the rows converted and drawn. A damaged strip is drawn as its decoder
// left it. The plan gives the bands and their fills: uncompressed rows run
// on across strips 16 rows to a fill; a compressed image's fill is one
// strip.
bool FrameRequest::DrawBands() {
  const bool rowsRun = decoder_->storedAsRows;
  const bool undo = !rowsRun && fields_.predictor == kHorizontalDifferencing;
  const auto stride = static_cast<std::uint16_t>(
      fields_.planarConfig == kContiguousSamples ? fields_.samplesPerPixel : 1);
  BandIo io;
  if (rowsRun) {
    // No piece yet: the first call asks for one.
    decoder_->begin(decoderPlace_, BandStrip{0, fields_.bytesPerRow, fields_.width});
    io.source = rowsBuffer_.data();
  }
  while (!plan_.Done()) {
    const PlannedBand band = plan_.NextBand();
    if (band.beginsFill && !rowsRun && !BeginStrip(io)) return false;
    const std::int16_t g = band.rows;
    std::uint8_t* const rows =
        rowsBuffer_.data() + (oneFill_ ? 0 : RowsBytes(band.rowInFill, fields_.bytesPerRow));
    const std::size_t length =
        rowsBuffer_.size() - static_cast<std::size_t>(rows - rowsBuffer_.data());
    const auto bandBytes = static_cast<std::uint32_t>(RowsBytes(g, fields_.bytesPerRow));
    io.band = rows;
    io.bandBytes = bandBytes;
    io.written = 0;
    if (!DecodeBand(io)) return false;
    if (oneFill_) std::memset(rows + io.written, 0, bandBytes - io.written);
    if (undo) {
      UndoHorizontalDifferencing(rows, static_cast<std::uint16_t>(g),
                                 static_cast<std::uint16_t>(fields_.width), stride, length);
    }
    DrawBand(rows, length, band);
  }
  return true;
}

// Starts the next strip: positioned, its first piece read, its decoder
// begun for the rows it holds. Fewer strips than the image needs: the
// remaining rows are drawn as the fill's buffer holds them, as for an
// uncompressed image.
bool FrameRequest::BeginStrip(BandIo& io) {
  const StripRead strip = plan_.NextStrip(Strips());
  if (strip.kind == StripRead::kNoMore) {
    stripOver_ = true;
    return true;
  }
  if (strip.kind == StripRead::kFails) return false;
  if (HostSetFilePosition(fileRef_, kFromStart, strip.offset) != 0) return false;
  pieceEnd_ = readBuffer_.data();
  stripFileLeft_ = strip.bytes;
  if (!ReadPiece(readBuffer_.data())) return false;
  decoder_->begin(decoderPlace_,
                  BandStrip{static_cast<std::uint32_t>(RowsBytes(strip.rows, fields_.bytesPerRow)),
                            fields_.bytesPerRow, fields_.width});
  io.source = readBuffer_.data();
  io.sourceLength = static_cast<std::uint32_t>(pieceEnd_ - readBuffer_.data());
  io.sourceUsed = 0;
  io.sourceLast = stripFileLeft_ == 0;
  io.window = window_.data();
  io.windowBytes = static_cast<std::uint32_t>(window_.size());
  stripOver_ = false;
  return true;
}

// Has the decoder fill the band, giving it the pieces and the room it asks
// for, until the band is full or the strip is over. False when the request
// fails.
bool FrameRequest::DecodeBand(BandIo& io) {
  while (!stripOver_) {
    switch (decoder_->next(decoderPlace_, io)) {
      case BandStep::kBandFull:
        return true;
      case BandStep::kEnded:
      case BandStep::kFailed:
        stripOver_ = true;
        return true;
      case BandStep::kNeedsRoom:
        if (io.needed > static_cast<std::uint32_t>(INT32_MAX) ||
            !window_.Grow(static_cast<std::int32_t>(io.needed), io.windowKept)) {
          return false;
        }
        io.window = window_.data();
        io.windowBytes = static_cast<std::uint32_t>(window_.size());
        break;
      case BandStep::kNeedsSource: {
        bool bandDone = false;
        if (decoder_->storedAsRows ? !NextRowsPiece(io, bandDone) : !NextStripPiece(io)) {
          return false;
        }
        if (bandDone) return true;
        break;
      }
    }
  }
  return true;
}

// Reads the rows' next bytes straight into the band, as the plan gives
// them: as many as it still wants, from the current strip or the next; the
// file is positioned only when a new strip begins. Past the last strip, the
// empty last piece. A read the file holds only in part ends the band with
// what it brought.
bool FrameRequest::NextRowsPiece(BandIo& io, bool& bandDone) {
  std::uint8_t* const piece = io.band + io.written;
  io.source = piece;
  io.sourceLength = 0;
  io.sourceUsed = 0;
  const StripRead read =
      plan_.NextRows(Strips(), static_cast<std::int32_t>(io.bandBytes - io.written));
  if (read.kind == StripRead::kNoMore) {
    io.sourceLast = true;
    return true;
  }
  if (read.kind == StripRead::kFails) return false;
  if (read.seek && HostSetFilePosition(fileRef_, kFromStart, read.offset) != 0) return false;
  std::int32_t count = read.held;
  if (HostReadFile(fileRef_, &count, piece) != 0) {
    // The file ended sooner than its length said: what the read brought is
    // drawn as a part the file holds.
    if (count <= 0 || count >= read.held) return false;
    if (fields_.fillOrder == kBitsReversed) ReverseBits(piece, static_cast<std::size_t>(count));
    bandDone = true;
    return true;
  }
  if (fields_.fillOrder == kBitsReversed) ReverseBits(piece, static_cast<std::size_t>(count));
  if (read.held < read.bytes) {
    bandDone = true;
    return true;
  }
  io.sourceLength = static_cast<std::uint32_t>(count);
  io.sourceLast = false;
  return true;
}

// Keeps the bytes of the piece the decoder has not taken and reads the
// strip's next bytes after them.
bool FrameRequest::NextStripPiece(BandIo& io) {
  // The last piece was given: a decoder that still asks is over.
  if (stripFileLeft_ == 0) {
    stripOver_ = true;
    return true;
  }
  if (!ReadPiece(io.source + io.sourceUsed)) return false;
  io.source = readBuffer_.data();
  io.sourceLength = static_cast<std::uint32_t>(pieceEnd_ - readBuffer_.data());
  io.sourceUsed = 0;
  io.sourceLast = stripFileLeft_ == 0;
  return true;
}

// Moves the bytes read from `keep` on to the read buffer's start and fills
// the rest from the strip, its bits put in order. A buffer full of bytes
// kept grows, up to the rest of the strip.
bool FrameRequest::ReadPiece(const std::uint8_t* keep) {
  const auto kept = static_cast<std::int32_t>(pieceEnd_ - keep);
  std::memmove(readBuffer_.data(), keep, static_cast<std::size_t>(kept));
  if (kept == static_cast<std::int32_t>(readBuffer_.size()) && stripFileLeft_ > 0) {
    const std::int64_t grown =
        std::min<std::int64_t>(std::int64_t{2} * kept, std::int64_t{kept} + stripFileLeft_);
    if (grown > INT32_MAX ||
        !readBuffer_.Grow(static_cast<std::int32_t>(grown), static_cast<std::size_t>(kept))) {
      return false;
    }
  }
  std::int32_t count =
      std::min(static_cast<std::int32_t>(readBuffer_.size()) - kept, stripFileLeft_);
  std::uint8_t* const into = readBuffer_.data() + kept;
  if (HostReadFile(fileRef_, &count, into) != 0) return false;
  if (fields_.fillOrder == kBitsReversed) ReverseBits(into, static_cast<std::size_t>(count));
  stripFileLeft_ -= count;
  pieceEnd_ = into + count;
  return true;
}

// Converts the band's rows (at rows, bytesPerRow apart, in length
// bytes) into the band map and has the host copy it, scaled, into its share
// of the destination rectangle.
void FrameRequest::DrawBand(std::uint8_t* rows, std::size_t length, const PlannedBand& band) {
  const std::int16_t rowCount = band.rows;
  {
    const std::uint8_t* image = BlockBytes(description_, tiff_info::kBaseSize);
    const std::size_t bandBytes = static_cast<std::size_t>(RowsBytes(kBandRows, rowBytes_));
    std::uint8_t* bandEnd = BandMapBytes() + pixel_map::kPixels + bandBytes;
    ConvertBand(image, rows, length, bandEnd, bandBytes, rowBytes_, rowCount);
  }
  Rect bandDestination;
  SetRect(&bandDestination, 0, band.row, fields_.width,
          static_cast<std::int16_t>(band.row + rowCount));
  sourceRect_.top = static_cast<std::int16_t>(kBandRows - rowCount);
  // The destination is the caller's to read only where a band lands in it.
  const Rect destRect = LoadRect(HostResolve(destRectAddress_, kRectSize));
  MapRect(bandDestination, imageRect_, destRect);
  const HostHandle destinationMap = HostGetPixelMap(destMapId_);
  HostCopyPixels(MasterPointer(bandMap_), MasterPointer(destinationMap), &sourceRect_,
                 &bandDestination, 0, 0);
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
