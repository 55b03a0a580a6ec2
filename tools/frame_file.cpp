#include "tools/frame_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "tiff/directory_fields.h"
#include "tiff/tiff_info.h"
#include "tiff/tiff_tags.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {
namespace {

// A read-only descriptor, closed on every way out.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }
  bool ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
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

bool IsShortOrLong(const ValuesEntry& e) {
  return e.type() == kTypeShort || e.type() == kTypeLong;
}

std::string PastTheEnd(const std::string& what, std::uint64_t end, std::uint64_t size) {
  return what + " ends at byte " + std::to_string(end) + ", past the end of the file (" +
         std::to_string(size) + " bytes)";
}

const char* ValuesName(std::uint16_t tag) {
  switch (tag) {
    case kTagBitsPerSample:
      return "BitsPerSample's values";
    case kTagStripOffsets:
      return "StripOffsets' values";
    case kTagStripByteCounts:
      return "StripByteCounts' values";
    default:
      return "the ColorMap";
  }
}

// The values of a strip tag, widened; empty when they can't be read.
std::vector<std::uint32_t> StripValues(const ReadOnlyFile& file, const ValuesEntry& e,
                                       bool swapBytes) {
  const std::uint32_t unit = e.valueBytes();
  const std::uint64_t bytes = std::uint64_t{e.count()} * unit;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
  if (bytes <= kLongBytes) {
    std::memcpy(raw.data(), e.bytes + kEntryValue, raw.size());
  } else if (!file.ReadAt(Convert32(e.bytes + kEntryValue, swapBytes), raw.data(), raw.size())) {
    return {};
  }
  std::vector<std::uint32_t> values(e.count());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t* p = raw.data() + i * unit;
    values[i] = unit == kShortBytes ? Convert16(p, swapBytes) : Convert32(p, swapBytes);
  }
  return values;
}

}  // namespace

FrameFileFacts InspectFrameFile(const std::string& path) {
  FrameFileFacts facts;
  const ReadOnlyFile file(path);
  struct stat st {};
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    facts.reason = ExplainRefusal(path);
    return facts;
  }
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;

  bool swapBytes = false;
  ValuesEntry kept[4];  // BitsPerSample, StripOffsets, StripByteCounts, ColorMap
  auto slot = [&](std::uint16_t tag) -> ValuesEntry* {
    switch (tag) {
      case kTagBitsPerSample:
        return &kept[0];
      case kTagStripOffsets:
        return &kept[1];
      case kTagStripByteCounts:
        return &kept[2];
      case kTagColorMap:
        return &kept[3];
      default:
        return nullptr;
    }
  };
  const std::string refusal = ExplainRefusal(path, [&](const std::uint8_t* entry, bool swap) {
    facts.directoryRead = true;
    swapBytes = swap;
    std::uint16_t tag;
    std::memcpy(&tag, entry, sizeof tag);
    if (tag == kTagOrientation) {
      std::int16_t value = 0;
      facts.orientation = GetShortOrLongValue(entry, &value, swap) == 0
                              ? std::optional<int>(static_cast<std::uint16_t>(value))
                              : std::nullopt;
    } else if (ValuesEntry* k = slot(tag)) {
      k->present = true;
      std::memcpy(k->bytes, entry, kEntryBytes);
    }
  });
  facts.reason = refusal;
  if (!facts.directoryRead) return facts;

  // Values kept outside their entries.
  for (const ValuesEntry& k : kept) {
    const std::uint64_t bytes = std::uint64_t{k.count()} * k.valueBytes();
    if (!k.present || bytes <= kLongBytes || !IsShortOrLong(k)) continue;
    const std::uint64_t end = std::uint64_t{Convert32(k.bytes + kEntryValue, swapBytes)} + bytes;
    if (end > facts.size) {
      facts.reason = PastTheEnd(ValuesName(LoadU16(k.bytes)), end, facts.size);
      return facts;
    }
  }
  // The strips, where both tags give as many values as the record holds;
  // any other strip table is the parser's to refuse.
  const ValuesEntry& offsets = kept[1];
  const ValuesEntry& counts = kept[2];
  const std::uint32_t strips = offsets.count();
  if (offsets.present && counts.present && IsShortOrLong(offsets) && IsShortOrLong(counts) &&
      strips == counts.count() && strips <= static_cast<std::uint32_t>(tiff_info::kMaxStrips)) {
    const std::vector<std::uint32_t> at = StripValues(file, offsets, swapBytes);
    const std::vector<std::uint32_t> bytes = StripValues(file, counts, swapBytes);
    if (at.size() != strips || bytes.size() != strips) {
      facts.reason = "the strip tags' values can't be read";
      return facts;
    }
    for (std::uint32_t i = 0; i < strips; ++i) {
      const std::uint64_t end = std::uint64_t{at[i]} + bytes[i];
      if (end > facts.size) {
        facts.reason = PastTheEnd("strip " + std::to_string(i), end, facts.size);
        return facts;
      }
    }
  }
  facts.whole = true;
  return facts;
}

}  // namespace kvtiff::tools
