// The YUV4MPEG2 sink: one stream for the clip, its header line first.

#include "outputs/frame_sink.h"

namespace kvtiff::tools {
namespace {

class Yuv4MpegSink : public FrameSink {
 public:
  explicit Yuv4MpegSink(const SinkSettings& settings) : settings_(settings) {}
  bool BeginClip(int width, int height, std::string* bytes, std::string* why) override {
    if (!Y4mSizeFits(width, height, settings_.chroma)) {
      *why = "a 4:2:0 stream needs an even width and height, not " + std::to_string(width) + "x" +
             std::to_string(height);
      return false;
    }
    *bytes = Yuv4MpegHeader(width, height, settings_.rate, settings_.chroma);
    return true;
  }
  bool PutFrame(const HostPictureView& picture, OutputBytes* bytes, std::string*) override {
    AppendYuv4MpegFrame(picture, settings_.chroma, bytes);
    return true;
  }

 private:
  SinkSettings settings_;
};

}  // namespace

std::unique_ptr<FrameSink> MakeYuv4MpegSink(const SinkSettings& settings) {
  return std::make_unique<Yuv4MpegSink>(settings);
}

}  // namespace kvtiff::tools
