#include "plugin/image_info.h"

#include <cstring>

#include "common/bytes.h"
#include "host/guards.h"
#include "host/records.h"
#include "host/services.h"
#include "host/tiff_info.h"
#include "platform/windows.h"
#include "plugin/numbered_names.h"
#include "tiff/read_tiff_info.h"

namespace kvtiff {
namespace {

// Bits of a pixel as the host takes the clip: 32 with a fourth sample.
std::int16_t DepthOf(std::int16_t samplesPerPixel) {
  return samplesPerPixel == 4 ? 32 : 24;
}

bool IsSequenceType(std::int32_t typeCode) {
  return (LookUpTypeFlags(typeCode) & type_table::kSequenceFlag) != 0;
}

// frames x 600, in 32-bit arithmetic.
std::int32_t SequenceDuration(std::int32_t frames) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(frames) *
                                   static_cast<std::uint32_t>(kTimeUnitsPerFrame));
}

std::uint8_t* Record(HostHandle record) {
  return BlockBytes(record, import_record::kSize);
}
std::uint8_t* Info(HostAddress info) {
  return HostResolve(info, image_info::kSize);
}

void SetBounds(HostAddress info, std::int16_t right, std::int16_t bottom) {
  Rect bounds;
  SetRect(&bounds, 0, 0, right, bottom);
  StoreRect(Info(info) + image_info::kBounds, bounds);
}

// Counts the files of a sequence: the imported one, then each numbered name
// after it that exists, up to the first gap.
std::int32_t CountFrames(HostHandle record) {
  std::uint8_t working[file_spec::kSize];
  CopyFileSpec(working, Record(record) + import_record::kFileSpec);
  std::int32_t count = 1;
  if (!IsNumberedName(working)) return count;
  while (NextNumberedName(working) &&
         FileExists(reinterpret_cast<const char*>(working + file_spec::kName))) {
    ++count;
  }
  return count;
}

}  // namespace

std::uint8_t GetImageInfo(std::int16_t importId, HostAddress info) {
  SetBounds(info, 0, 0);
  StoreI16(Info(info) + image_info::kReadFromFile, 0);

  const HostHandle record = HostGetFileRecord(importId);
  if (record == kNullAddress) return kResultNotTiff;

  if (const HostHandle stored = LoadU32(Record(record) + import_record::kDescription);
      stored != kNullAddress) {
    const std::int32_t typeCode = LoadI32(Record(record) + import_record::kTypeCode);
    const bool sequence = IsSequenceType(typeCode);
    const TiffInfoView d(BlockBytes(stored, tiff_info::kBaseSize));
    const std::int16_t width = d.width();
    const std::int16_t height = d.height();
    const std::int16_t samples = d.samplesPerPixel();
    // A sequence answers the duration it was first described with, one
    // frame included.
    const std::int32_t duration = sequence ? SequenceDuration(d.frameCount()) : kStillDuration;
    SetBounds(info, width, height);
    std::uint8_t* block = Info(info);
    StoreI32(block + image_info::kDuration, duration);
    StoreI16(block + image_info::kDepth, DepthOf(samples));
    return kResultDone;
  }

  // Released in reverse order on every path out: the file is closed before
  // a description that was not stored is disposed.
  HostHandleGuard description;
  const std::int16_t fileRef = HostOpenImportFile(importId, 0);
  if (fileRef < 0) return kResultNotTiff;
  const ImportFileCloser closer(importId);

  const bool sequence = IsSequenceType(LoadI32(Record(record) + import_record::kTypeCode));
  const std::int32_t frames = sequence ? CountFrames(record) : 1;

  HostHandle parsed = kNullAddress;
  if (const std::int16_t result = ReadTiffInfo(fileRef, &parsed, 1); result != kParseDone) {
    return static_cast<std::uint8_t>(result);
  }
  description.reset(parsed);
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t samples = 0;
  {
    const TiffInfoView d(BlockBytes(description.get(), tiff_info::kBaseSize));
    d.setFrameCount(frames);
    width = d.width();
    height = d.height();
    samples = d.samplesPerPixel();
  }
  SetBounds(info, width, height);
  if (OverImportLimit(width, height)) return kResultFailed;

  {
    std::uint8_t* block = Info(info);
    StoreI16(block + image_info::kDepth, DepthOf(samples));
    StoreI16(block + image_info::kReadFromFile, 1);
    StoreI32(block + image_info::kDuration, sequence ? SequenceDuration(frames) : kStillDuration);
  }
  // The record changes only here, all at once: still-image flag, a copy of
  // the answer, and the description, which the record owns from now on.
  std::uint8_t answer[image_info::kSize];
  std::memcpy(answer, Info(info), image_info::kSize);
  {
    std::uint8_t* r = Record(record);
    r[import_record::kStillImage] = sequence ? 0 : 1;
    std::memcpy(r + import_record::kInfo, answer, image_info::kSize);
    StoreU32(r + import_record::kDescription, description.release());
  }
  return kResultDone;
}

}  // namespace kvtiff
