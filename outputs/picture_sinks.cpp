// The picture-file sinks: a PNG or PPM file for each frame.

#include "outputs/frame_sink.h"

namespace kvtiff::tools {
namespace {

class PictureSink : public FrameSink {
 public:
  PictureSink(PictureFormat format, PngCompression compression)
      : format_(format), compression_(compression) {}
  // A clip opens with no bytes of its own, since each frame is a whole file; the cleared string
  // keeps a caller's old bytes from being taken for a header.
  bool BeginClip(int, int, std::string* bytes, std::string*) override {
    bytes->clear();
    return true;
  }
  // Holds no state from frame to frame beyond the two settings, so success, failure and its reason
  // are EncodePicture's.
  bool PutFrame(const HostPictureView& picture, OutputBytes* bytes, std::string* why) override {
    return EncodePicture(format_, picture, bytes, why, compression_);
  }

 private:
  PictureFormat format_;
  PngCompression compression_;
};

}  // namespace

std::unique_ptr<FrameSink> MakePngSink(const SinkSettings& settings) {
  return std::make_unique<PictureSink>(PictureFormat::kPng, settings.pngCompression);
}

std::unique_ptr<FrameSink> MakePpmSink(const SinkSettings& settings) {
  return std::make_unique<PictureSink>(PictureFormat::kPpm, settings.pngCompression);
}

}  // namespace kvtiff::tools
