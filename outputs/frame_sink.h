// Where drawn frames go, as bytes: a picture file for each frame, or one
// stream for the whole clip. Each output format is an implementation of
// FrameSink in a file of its own and a line of kSinkFormats: the program
// that exports asks the table, begins the clip, puts each frame and ends
// the clip, whatever the format.
#pragma once

#include <memory>
#include <string>

#include "outputs/even_size.h"
#include "outputs/picture_file.h"
#include "outputs/png_encode.h"
#include "outputs/yuv4mpeg.h"
#include "system/output_bytes.h"

namespace kvtiff::tools {

// What a format may be asked to do differently.
struct SinkSettings {
  PngCompression pngCompression = PngCompression::kDefault;
  Chroma chroma = Chroma::k420;
  FrameRate rate;
  EvenMode even = EvenMode::kNone;  // the stream's odd sizes made even
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Begins a clip of pictures of width x height: the bytes that come before
  // its first frame (a stream's header) in *bytes, none for picture files.
  // False, with why in *why, when the format can't hold such pictures.
  virtual bool BeginClip(int width, int height, std::string* bytes, std::string* why) = 0;
  // A frame's bytes (a picture file, or the stream's frame) in *bytes,
  // which is empty when given; false with why in *why when it can't be
  // encoded.
  virtual bool PutFrame(const HostPictureView& picture, OutputBytes* bytes, std::string* why) = 0;
  // The bytes after the clip's last frame; none for these formats.
  virtual std::string EndClip() { return ""; }
};

struct SinkFormat {
  const char* name;    // "png", "ppm", "yuv4mpeg"
  const char* suffix;  // a file name's ending (any case); nullptr for the stream
  // One stream on standard output (-o -) rather than a file for each frame.
  bool stream;
  // Keeps a picture's alpha: frames are drawn with their fourth channel.
  bool alpha;
  std::unique_ptr<FrameSink> (*make)(const SinkSettings& settings);
  // The stream made into a video file by ffmpeg, named by its ending
  // (-o clip.mp4); name is the container's.
  bool video = false;
};

std::unique_ptr<FrameSink> MakePngSink(const SinkSettings& settings);
std::unique_ptr<FrameSink> MakePpmSink(const SinkSettings& settings);
std::unique_ptr<FrameSink> MakeYuv4MpegSink(const SinkSettings& settings);

inline constexpr SinkFormat kSinkFormats[] = {
    {"png", ".png", false, true, MakePngSink},
    {"ppm", ".ppm", false, false, MakePpmSink},
    {"yuv4mpeg", nullptr, true, false, MakeYuv4MpegSink},
    {"mp4", ".mp4", true, false, MakeYuv4MpegSink, true},
    {"mkv", ".mkv", true, false, MakeYuv4MpegSink, true},
    {"mov", ".mov", true, false, MakeYuv4MpegSink, true},
    {"webm", ".webm", true, false, MakeYuv4MpegSink, true},
};

// The format for an output: "-" is the stream, a name its format by its
// ending (a video file's too); nullptr for none.
const SinkFormat* SinkForOutput(const std::string& output);

// The picture files' endings, for messages: ".png or .ppm".
std::string PictureSuffixes();

}  // namespace kvtiff::tools
