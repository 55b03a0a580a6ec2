// The image description record as a plain value, loaded from and stored
// into a record's bytes by the field list of host/tiff_info.h: for the
// kvtiff command, which shows a stored record, and for tests. The plug-in
// itself works on the record in place, through TiffInfoView.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/tiff_info.h"

namespace kvtiff {

struct TiffInfoValues : TiffInfoFields {
  std::array<std::array<std::uint8_t, tiff_info::kMapEntries>, 3> maps{};  // red, green, blue
  struct Strip {
    std::int32_t byteCount = 0;
    std::int32_t offset = 0;
    bool operator==(const Strip&) const = default;
  };
  // The strip table, when the block holds stripCount entries; empty for a
  // stripCount outside 0 to kMaxStrips or beyond the block.
  std::vector<Strip> strips;

  bool operator==(const TiffInfoValues&) const = default;

  // Every field of a block of blockSize bytes (at least kBaseSize). The
  // strips and the fill order, which follows them, are read only when the
  // block holds them; the fill order is 0 otherwise.
  static TiffInfoValues Load(const std::uint8_t* block, std::uint32_t blockSize) {
    TiffInfoValues v;
    // The view only reads here.
    const TiffInfoView view(const_cast<std::uint8_t*>(block));
    const std::int16_t strips = view.stripCount();
    const bool whole =
        strips >= 0 && strips <= tiff_info::kMaxStrips && tiff_info::BlockSize(strips) <= blockSize;
    static_cast<TiffInfoFields&>(v) = TiffInfoFields::Load(view, whole);
    if (!whole) v.fillOrder = 0;
    const std::uint8_t* maps[3] = {view.redMap(), view.greenMap(), view.blueMap()};
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::uint32_t i = 0; i < tiff_info::kMapEntries; ++i) v.maps[c][i] = maps[c][i];
    }
    for (int i = 0; whole && i < strips; ++i) {
      v.strips.push_back({view.stripByteCount(i), view.stripOffset(i)});
    }
    return v;
  }

  // The block these values fill: BlockSize(stripCount).
  std::uint32_t Size() const { return tiff_info::BlockSize(stripCount); }

  // Into a block of Size() bytes; stripCount must be the number of strips.
  void Store(std::uint8_t* block) const {
    const TiffInfoView view(block);
    TiffInfoFields::Store(view, true);
    const std::uint32_t mapAt[3] = {tiff_info::kRedMap, tiff_info::kGreenMap, tiff_info::kBlueMap};
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::uint32_t i = 0; i < tiff_info::kMapEntries; ++i) block[mapAt[c] + i] = maps[c][i];
    }
    for (std::size_t i = 0; i < strips.size(); ++i) {
      view.setStrip(static_cast<int>(i), strips[i].byteCount, strips[i].offset);
    }
  }
};

// Calls f(field, value) for every field of v, in the list's order, the value
// as a person is shown it (a code as its unsigned number).
template <typename F>
void ForEachField(const TiffInfoValues& v, F&& f) {
  std::size_t i = 0;
#define KVTIFF_FIELD_VISIT(name, Name, offset, type, how, initial, meaning) \
  {                                                                         \
    const tiff_info::Field& field = tiff_info::kFields[i++];                \
    f(field, field.shown == tiff_info::Shown::kCode                         \
                 ? static_cast<long>(static_cast<std::uint16_t>(v.name))    \
                 : static_cast<long>(v.name));                              \
  }
  KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_VISIT)
#undef KVTIFF_FIELD_VISIT
}

}  // namespace kvtiff
