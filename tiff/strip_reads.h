// The reads a frame makes of its strips, and the first that must fail, from
// the description's fields, its strip table and the file's length alone.
// Frame rendering carries the plan out read by read; the kvtiff command runs
// it through (PlanStripReads) to say why a frame can't be drawn and whether
// a file being written holds its frame yet. Nothing here calls the host.
#pragma once

#include <cstdint>

#include "host/tiff_info.h"

namespace kvtiff {

// Rows in a band, and rows of an uncompressed image read in one fill.
inline constexpr std::int16_t kBandRows = 16;

// What of the fields the reads follow.
struct StripReadLayout {
  std::int16_t height = 0;
  std::int16_t bytesPerRow = 0;
  std::int16_t rowsPerStrip = 0;
  // Uncompressed rows run on across strips, kBandRows to a fill, read
  // straight into the band; a compressed image's fill is one strip, read
  // whole, rowsPerStrip rows.
  bool rowsRun = false;
  // From the record's fields: the rows run when the compression's band
  // decoder takes the rows as they are stored.
  [[nodiscard]] static StripReadLayout Of(std::int16_t height, std::int16_t bytesPerRow,
                                          std::int16_t rowsPerStrip, std::int16_t compression);
};

enum class StripReadFault : std::uint8_t {
  kNone,
  kNoSize,      // the strip's byte count or offset is from 2^31 up
  kPastTheEnd,  // a compressed strip claims more than the file holds from its
                // offset, or a read of rows begins at or past the end
  kNoBytes,     // a compressed image whose strips all claim no bytes
};

// One step of the plan.
struct StripRead {
  enum Kind : std::uint8_t {
    kRead,    // read `held` bytes at `offset` (positioned first when `seek`)
    kNoMore,  // past the last strip: nothing more is read
    kFails,   // the frame fails here, before anything of the read is done
  };
  Kind kind = kNoMore;
  StripReadFault fault = StripReadFault::kNone;
  std::int32_t strip = -1;
  // The strip's table entry as stored.
  std::int32_t stripOffset = 0;
  std::int32_t stripByteCount = 0;
  bool seek = false;
  std::int32_t offset = 0;  // where the read begins in the file
  // Bytes asked for, and those of them the file holds: fewer end the band,
  // drawn with what the fill's buffer holds (rows only).
  std::int32_t bytes = 0;
  std::int32_t held = 0;
  // Rows of the image a compressed strip holds.
  std::int16_t rows = 0;
};

// A band of the frame: its rows, the first of them in the image and in its
// fill, and whether it begins a fill.
struct PlannedBand {
  std::int16_t rows = 0;
  std::int16_t row = 0;
  std::int16_t rowInFill = 0;
  bool beginsFill = false;
};

// The plan as it is carried out, one step at a time. The strip table is
// given at every step, since the record that holds it may move in between.
class StripReadPlan {
 public:
  StripReadPlan() = default;
  StripReadPlan(const StripReadLayout& layout, std::int32_t fileLength)
      : layout_(layout), fileLength_(fileLength) {}

  // Before the first band. A compressed image whose strips all claim no
  // bytes fails here. largestHeld: the most bytes of one compressed strip
  // the file holds from its offset.
  struct Start {
    StripReadFault fault = StripReadFault::kNone;
    std::int32_t largestHeld = 0;
  };
  [[nodiscard]] Start Begin(const StripTable& strips) const;

  [[nodiscard]] bool Done() const { return nextRow_ >= layout_.height; }
  [[nodiscard]] std::int16_t rowsPerFill() const {
    return layout_.rowsRun ? kBandRows : layout_.rowsPerStrip;
  }
  // The next band; the caller stops when Done().
  PlannedBand NextBand();

  // A compressed image's next strip, begun at a fill: read whole, from its
  // offset. kNoMore past the table: the rest of the rows are drawn as the
  // fill's buffer holds them.
  StripRead NextStrip(const StripTable& strips);
  // Uncompressed rows: the next read of up to `wanted` bytes, from the
  // current strip or the next that holds any. A read the file holds only in
  // part ends the band; its strip's next read then finds the end of the
  // file.
  StripRead NextRows(const StripTable& strips, std::int32_t wanted);

 private:
  StripRead Entry(const StripTable& strips, std::int32_t i) const;

  StripReadLayout layout_;
  std::int32_t fileLength_ = 0;
  std::int16_t nextRow_ = 0;
  std::int16_t rowInFill_ = 0;
  std::int16_t fillRow_ = 0;  // the first row of the current fill
  bool begun_ = false;
  std::int32_t strip_ = -1;
  // Uncompressed rows: bytes of the current strip still to read, and where
  // the file stands.
  std::int32_t left_ = 0;
  std::int32_t position_ = 0;
  bool seek_ = false;
};

// The plan run through for a whole frame: the first read that fails, or
// kNoMore when none does; and the first read the file holds only in part
// (drawn, but the strip claims bytes past the end), or kNoMore.
struct StripReadOutcome {
  StripRead failure;
  StripRead shortRead;
};
[[nodiscard]] StripReadOutcome PlanStripReads(const StripReadLayout& layout,
                                              const StripTable& strips, std::int32_t fileLength);

}  // namespace kvtiff
