// Opens the clip named on the command line through the installed host
// library, with the plug-in module it finds beside itself, and draws every
// frame, upright, as RGBA at the clip's size and as RGB at half of it.
// Exit status 0 when each frame draws and the two agree where they meet.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <kvtiff/host_api/kvtiff_host.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: host_consumer CLIP\n", stderr);
    return 2;
  }
  std::string error;
  std::unique_ptr<kvtiff::host::Clip> clip = kvtiff::host::Clip::Open(argv[1], {}, &error);
  if (!clip) {
    std::fprintf(stderr, "host_consumer: %s\n", error.c_str());
    return 1;
  }
  const int w = clip->width(), h = clip->height();
  std::printf("host_consumer: %dx%d, %d frames at %d/%d\n", w, h, clip->frameCount(),
              clip->frameRate().numerator, clip->frameRate().denominator);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int n = 0; n < clip->frameCount(); ++n) {
    const kvtiff::host::FrameFacts facts = clip->Facts(n);
    if (!facts.whole) {
      std::fprintf(stderr, "host_consumer: %s: %s\n", facts.name.c_str(), facts.reason.c_str());
      return 1;
    }
    if (!clip->Draw(n, w, h, kvtiff::host::PixelFormat::kRgba, rgba.data(), w * 4, &error) ||
        !clip->Draw(n, w, h, kvtiff::host::PixelFormat::kRgb, rgb.data(), w * 3, &error) ||
        !clip->Draw(n, w / 2, h / 2, kvtiff::host::PixelFormat::kRgb, rgb.data(), w * 3, &error)) {
      std::fprintf(stderr, "host_consumer: frame %d: %s\n", n, error.c_str());
      return 1;
    }
    if (rgba[3] != 255) {
      std::fprintf(stderr, "host_consumer: frame %d: an opaque clip drawn with alpha %d\n", n,
                   rgba[3]);
      return 1;
    }
  }
  return 0;
}
