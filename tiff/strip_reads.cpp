/*
 * Works out which file reads an image's strips call for, and where one would fail, by arithmetic
 * on the strip table and the file length. With rowsRun set, NextRows hands out a band's bytes
 * piece by piece across strip boundaries; otherwise NextStrip hands out one whole strip per fill.
 * Begin comes first, then NextBand ahead of the reads for its band, because the row, strip and
 * file position carry over from call to call. PlanStripReads walks the same sequence as a dry run.
 */
#include "tiff/strip_reads.h"

#include <algorithm>

#include "tiff/compressions.h"

namespace kvtiff {

StripReadLayout StripReadLayout::Of(std::int16_t height, std::int16_t bytesPerRow,
                                    std::int16_t rowsPerStrip, std::int16_t compression) {
  // A compression that is not found or not accepted gets rowsRun false and is planned as whole
  // strips.
  const Compression* c = FindCompression(compression);
  return {height, bytesPerRow, rowsPerStrip,
          c != nullptr && c->accepted() && c->bands->storedAsRows};
}

StripReadPlan::Start StripReadPlan::Begin(const StripTable& strips) const {
  Start start;
  if (layout_.rowsRun) return start;
  // Counts from 2^31 up are left to the strip's own read.
  std::int32_t largestClaimed = 0;
  for (std::int32_t i = 0; i < strips.count(); ++i) {
    const std::int32_t count = strips.byteCount(i);
    const std::int32_t offset = strips.offset(i);
    if (count <= 0) continue;
    largestClaimed = std::max(largestClaimed, count);
    if (offset >= 0 && offset < fileLength_) {
      // Clipped to what lies before the end: offset 900, count 200 and length 1000 give 100.
      // largestClaimed ignores the offset, so strips wholly past the end are not kNoBytes here;
      // NextStrip refuses them.
      start.largestHeld = std::max(start.largestHeld, std::min(count, fileLength_ - offset));
    }
  }
  if (largestClaimed <= 0) start.fault = StripReadFault::kNoBytes;
  return start;
}

PlannedBand StripReadPlan::NextBand() {
  PlannedBand band;
  const std::int16_t perFill = rowsPerFill();
  // begun_ makes the first band open a fill although no rows have been used up yet.
  if (!begun_ || rowInFill_ >= perFill) {
    begun_ = true;
    rowInFill_ = 0;
    // NextStrip measures the rows left in the image from here, so it must follow the band that
    // begins the fill.
    fillRow_ = nextRow_;
    band.beginsFill = true;
  }
  std::int16_t rows = std::min(kBandRows, static_cast<std::int16_t>(perFill - rowInFill_));
  rows = std::min(rows, static_cast<std::int16_t>(layout_.height - nextRow_));
  // At least one row, so that nextRow_ advances on every call.
  band.rows = std::max<std::int16_t>(rows, 1);
  band.row = nextRow_;
  band.rowInFill = rowInFill_;
  rowInFill_ = static_cast<std::int16_t>(rowInFill_ + band.rows);
  nextRow_ = static_cast<std::int16_t>(nextRow_ + band.rows);
  return band;
}

StripRead StripReadPlan::Entry(const StripTable& strips, std::int32_t i) const {
  StripRead r;
  r.strip = i;
  r.stripByteCount = strips.byteCount(i);
  r.stripOffset = strips.offset(i);
  // A count or offset of 2^31 or more shows up as negative in these signed fields.
  if (r.stripByteCount < 0 || r.stripOffset < 0) {
    r.kind = StripRead::kFails;
    r.fault = StripReadFault::kNoSize;
  }
  return r;
}

StripRead StripReadPlan::NextStrip(const StripTable& strips) {
  if (++strip_ >= strips.count()) return {};
  StripRead r = Entry(strips, strip_);
  if (r.kind == StripRead::kFails) return r;
  // A strip is read whole: one that claims more than the file holds from
  // its offset fails before anything of it is drawn.
  if (r.stripByteCount > 0 &&
      (r.stripOffset >= fileLength_ || r.stripByteCount > fileLength_ - r.stripOffset)) {
    r.kind = StripRead::kFails;
    r.fault = StripReadFault::kPastTheEnd;
    return r;
  }
  r.kind = StripRead::kRead;
  r.seek = true;
  r.offset = r.stripOffset;
  r.bytes = r.held = r.stripByteCount;
  // The last strip may be shorter: height 100, rowsPerStrip 64 and fillRow_ 64 give 36 rows.
  r.rows = std::min<std::int16_t>(layout_.rowsPerStrip,
                                  static_cast<std::int16_t>(layout_.height - fillRow_));
  return r;
}

StripRead StripReadPlan::NextRows(const StripTable& strips, std::int32_t wanted) {
  // Strips of 0 bytes are passed over; a new strip sets seek_, while later reads in it carry on
  // from position_.
  while (left_ < 1) {
    if (++strip_ >= strips.count()) return {};
    const StripRead r = Entry(strips, strip_);
    if (r.kind == StripRead::kFails) return r;
    left_ = r.stripByteCount;
    position_ = r.stripOffset;
    seek_ = true;
  }
  StripRead r = Entry(strips, strip_);
  // A read stops at its strip's end, so the caller asks again for the remainder.
  r.bytes = std::clamp(wanted, 0, left_);
  // Both are 0 or more: the difference fits.
  r.held = std::clamp(fileLength_ - position_, 0, r.bytes);
  if (r.bytes > 0 && r.held == 0) {
    r.kind = StripRead::kFails;
    r.fault = StripReadFault::kPastTheEnd;
    r.offset = position_;
    return r;
  }
  r.kind = StripRead::kRead;
  r.seek = seek_;
  r.offset = position_;
  seek_ = false;
  // With 500 bytes left at position 900 of a 1000-byte file, a wanted 300 gives held 100;
  // position_ becomes 1000, and the next call fails with kPastTheEnd.
  position_ += r.held;
  // A read the file holds in part leaves the strip's place where it was:
  // its next read begins at the end of the file.
  if (r.held == r.bytes) left_ -= r.bytes;
  return r;
}

StripReadOutcome PlanStripReads(const StripReadLayout& layout, const StripTable& strips,
                                std::int32_t fileLength) {
  StripReadOutcome outcome;
  // No frame of these is read at all.
  if (layout.height <= 0 || layout.bytesPerRow <= 0 ||
      (!layout.rowsRun && layout.rowsPerStrip <= 0)) {
    return outcome;
  }
  StripReadPlan plan(layout, fileLength);
  if (const StripReadPlan::Start start = plan.Begin(strips); start.fault != StripReadFault::kNone) {
    outcome.failure.kind = StripRead::kFails;
    outcome.failure.fault = start.fault;
    return outcome;
  }
  bool over = false;
  while (!plan.Done()) {
    const PlannedBand band = plan.NextBand();
    if (!layout.rowsRun) {
      // Later bands of a fill need no further strip.
      if (!band.beginsFill) continue;
      const StripRead r = plan.NextStrip(strips);
      if (r.kind == StripRead::kFails) {
        outcome.failure = r;
        return outcome;
      }
      continue;
    }
    const std::int32_t wanted = std::int32_t{band.rows} * layout.bytesPerRow;
    for (std::int32_t got = 0; !over && got < wanted;) {
      const StripRead r = plan.NextRows(strips, wanted - got);
      if (r.kind == StripRead::kNoMore) {
        over = true;
      } else if (r.kind == StripRead::kFails) {
        outcome.failure = r;
        return outcome;
      } else if (r.held < r.bytes) {
        // The first short read is kept; the rest of its band is dropped and the walk goes on to
        // the next band.
        if (outcome.shortRead.kind == StripRead::kNoMore) outcome.shortRead = r;
        break;
      } else {
        got += r.bytes;
      }
    }
  }
  return outcome;
}

}  // namespace kvtiff
