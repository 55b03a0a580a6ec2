// The YUV4MPEG2 sink: one stream for the clip, its header line first.

#include <cstdint>
#include <vector>

#include "outputs/frame_sink.h"

namespace kvtiff::tools {
namespace {

// Writes a clip as one stream: BeginClip settles the frame size and produces the header, then each
// PutFrame appends one frame. Both work from the same settings_.even and chroma, because a reader
// can split the planes only by the size and chroma the header gave.
class Yuv4MpegSink : public FrameSink {
 public:
  explicit Yuv4MpegSink(const SinkSettings& settings) : settings_(settings) {}
  bool BeginClip(int width, int height, std::string* bytes, std::string* why) override {
    int evenWidth = width;
    int evenHeight = height;
    EvenSize(settings_.even, &evenWidth, &evenHeight);
    // Tests the size left by EvenSize, not the clip's own, which the message reports; on refusal
    // *bytes stays untouched.
    if (!Y4mSizeFits(evenWidth, evenHeight, settings_.chroma)) {
      *why = "a 4:2:0 stream needs an even width and height, not " + std::to_string(width) + "x" +
             std::to_string(height);
      return false;
    }
    *bytes = Yuv4MpegHeader(evenWidth, evenHeight, settings_.rate, settings_.chroma);
    return true;
  }
  bool PutFrame(const HostPictureView& picture, OutputBytes* bytes, std::string*) override {
    AppendYuv4MpegFrame(EvenPicture(picture, settings_.even, &evened_), settings_.chroma, bytes);
    return true;
  }

 private:
  SinkSettings settings_;
  std::vector<std::uint8_t> evened_;  // a padded picture, kept from frame to frame
};

}  // namespace

std::unique_ptr<FrameSink> MakeYuv4MpegSink(const SinkSettings& settings) {
  return std::make_unique<Yuv4MpegSink>(settings);
}

}  // namespace kvtiff::tools
