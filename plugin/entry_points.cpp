#include "plugin/entry_points.h"

#include "platform/windows.h"
#include "plugin/frame_render.h"
#include "plugin/image_info.h"
#include "resources/resources.h"

std::int16_t KVTIFF_FAR_CALL WEP(std::int16_t) {
  return 1;
}
std::uint8_t KVTIFF_FAR_CALL XGETFILEPREF(std::int16_t, std::int16_t, std::int16_t) {
  return kvtiff::kResultDone;
}
std::uint8_t KVTIFF_FAR_CALL XSETFILEPREF(std::int16_t, std::int16_t, std::int16_t) {
  return kvtiff::kResultDone;
}
std::uint8_t KVTIFF_FAR_CALL XOPEN(std::int16_t) {
  return kvtiff::kResultDone;
}
std::uint8_t KVTIFF_FAR_CALL XQUIET(std::int16_t) {
  return kvtiff::kResultDone;
}
std::uint8_t KVTIFF_FAR_CALL XCLOSE(std::int16_t) {
  return kvtiff::kResultDone;
}
// The plug-in delivers no audio.
std::uint8_t KVTIFF_FAR_CALL XGETAUDIO(std::int16_t, std::int16_t, std::int16_t, std::int16_t,
                                       std::int16_t) {
  return kvtiff::kResultFailed;
}

std::uint8_t KVTIFF_FAR_CALL XGETINFO(std::int16_t importId, kvtiff::HostAddress info) {
  return kvtiff::GetImageInfo(importId, info);
}

std::uint8_t KVTIFF_FAR_CALL XGETVIDEO(kvtiff::VideoRequest request) {
  return kvtiff::RenderFrame(request);
}

std::int16_t LibMain(std::uint16_t, std::uint16_t, std::uint16_t heapSize, const char*) {
  // -1 names the library's own data segment.
  if (heapSize != 0) UnlockSegment(0xFFFF);
  return 1;
}

// An empty lookup result counts as not found: null comes back and *size keeps its old value, so
// callers must test the pointer before using the size. size may be null.
const std::uint8_t* FindPluginResource(const char* typeName, std::int16_t id, std::uint32_t* size) {
  const auto bytes = kvtiff::FindResourceBytes(typeName, id);
  if (bytes.empty()) return nullptr;
  if (size != nullptr) *size = static_cast<std::uint32_t>(bytes.size());
  return bytes.data();
}
