#include "tools/description.h"

#include "common/bytes.h"
#include "host/types.h"
#include "tiff/tiff_info.h"

namespace kvtiff::tools {

std::optional<Description> StoredDescription(hostsim::EmulatedHost& host, std::int16_t id) {
  const HostHandle handle = host.StoredDescription(id);
  if (handle == 0) return std::nullopt;
  const HostAddress block = LoadU32(host.Resolve(handle, 4));
  TiffInfoView base(host.Resolve(block, tiff_info::kBaseSize));
  Description d;
  d.stripCount = base.stripCount();
  // The block holds as many strips as its stripCount; a count the parser
  // would never store is shown, but its strips are not read.
  const bool stripsReadable = d.stripCount >= 0 && d.stripCount <= tiff_info::kMaxStrips;
  TiffInfoView v(host.Resolve(block, tiff_info::BlockSize(stripsReadable ? d.stripCount : 0)));
  d.height = v.height();
  d.width = v.width();
  d.bytesPerRow = v.bytesPerRow();
  d.rowsPerStrip = v.rowsPerStrip();
  d.compression = v.compression();
  d.predictor = v.predictor();
  d.photometric = v.photometric();
  d.planarConfig = v.planarConfig();
  d.bitsPerSample = v.bitsPerSample();
  d.samplesPerPixel = v.samplesPerPixel();
  d.frameCount = v.frameCount();
  const std::uint8_t* maps[3] = {v.redMap(), v.greenMap(), v.blueMap()};
  for (int c = 0; c < 3; ++c) d.maps[c].assign(maps[c], maps[c] + 256);
  for (int i = 0; stripsReadable && i < d.stripCount; ++i) {
    d.strips.push_back({v.stripByteCount(i), v.stripOffset(i)});
  }
  return d;
}

std::vector<std::pair<const char*, long>> DescriptionFields(const Description& d) {
  return {{"height", d.height},
          {"width", d.width},
          {"bytesPerRow", d.bytesPerRow},
          {"rowsPerStrip", d.rowsPerStrip},
          // The field is an int16 that holds 32773 for PackBits: shown as
          // the code it stands for.
          {"compression", static_cast<std::uint16_t>(d.compression)},
          {"predictor", d.predictor},
          {"photometric", d.photometric},
          {"planarConfig", d.planarConfig},
          {"bitsPerSample", d.bitsPerSample},
          {"samplesPerPixel", d.samplesPerPixel},
          {"stripCount", d.stripCount},
          {"frameCount", d.frameCount}};
}

}  // namespace kvtiff::tools
