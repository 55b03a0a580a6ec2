#include "command/description.h"

#include "common/bytes.h"
#include "host/tiff_info.h"
#include "host/types.h"

namespace kvtiff::tools {

std::optional<Description> StoredDescription(hostsim::EmulatedHost& host, std::int16_t id) {
  const HostHandle handle = host.StoredDescription(id);
  if (handle == 0) return std::nullopt;
  const HostAddress block = LoadU32(host.Resolve(handle, 4));
  const std::int16_t strips = TiffInfoView(host.Resolve(block, tiff_info::kBaseSize)).stripCount();
  // The block holds as many strips as its stripCount; a count the parser
  // would never store is shown, but what would follow it is not read.
  const bool readable = strips >= 0 && strips <= tiff_info::kMaxStrips;
  const std::uint32_t size = tiff_info::BlockSize(readable ? strips : 0);
  return Description::Load(host.Resolve(block, size), readable ? size : tiff_info::kBaseSize);
}

}  // namespace kvtiff::tools
