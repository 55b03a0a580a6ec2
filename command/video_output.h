// A video file as export's output (clip.mp4, .mkv, .mov, .webm): the
// YUV4MPEG2 stream export writes, fed to ffmpeg, started without a shell,
// which encodes it into the file with the stream's colour tags.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/system_io.h"

namespace kvtiff::tools {

// The container a name's extension asks for (".mp4" and so on, in either
// case); nullptr for a name that names no video file.
const char* VideoContainerOf(const std::string& name);

// The encoder a container suits: libx264 for mp4, mkv and mov, VP9 for
// webm.
const char* DefaultVideoCodec(const std::string& container);

// Splits text into words at spaces and tabs, as a shell splits a command
// line but with no expansion of any kind: '...' keeps everything in it as
// it stands, "..." the same but for \" and \\, and a backslash outside
// quotes keeps the character after it. Nothing for an unclosed quote, with
// the reason in *why.
std::optional<std::vector<std::string>> SplitWords(const std::string& text, std::string* why);

// How ffmpeg is run for a video file.
struct VideoEncoderSetup {
  std::string program = "ffmpeg";  // --ffmpeg, else found on PATH
  std::string codec;               // --codec, else the container's
  std::vector<std::string> extra;  // --ffmpeg-args, split into words
  std::string output;              // the video file
  bool overwrite = false;          // -y
};

// ffmpeg's arguments, its name first: the stream on its standard input,
// the codec, the BT.709 limited-range tags, the extra words (which may
// override any of these), the container (muxer) of the output's extension
// and the file ffmpeg writes, written named so that ffmpeg takes it as a
// file whatever it looks like.
std::vector<std::string> VideoEncoderArguments(const VideoEncoderSetup& setup,
                                               const std::string& written);

// ffmpeg running, reading the stream from the pipe input().
class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Starts ffmpeg; the exit status of a failure (reported), or -1.
  int Start(const VideoEncoderSetup& setup);
  int input() const { return process_.input; }
  // Ends the stream and waits for ffmpeg to finish the file: status, or,
  // when ffmpeg fails, kExitUsage after a line saying so (ffmpeg's own
  // lines are above it).
  int Finish(int status);
  // "ffmpeg", for messages about its input.
  const std::string& name() const { return name_; }

 private:
  void DropPart();
  bool PlacePart();

  ProgramProcess process_;
  std::string name_ = "ffmpeg";
  std::string output_;
  bool overwrite_ = false;
  // ffmpeg writes the file under a new temporary name beside the output,
  // renamed into place once ffmpeg has finished it: a failed, interrupted
  // or killed export leaves the output as it was and nothing beside it.
  std::string part_;
  int kept_ = -1;  // KeepTemporary's slot for part_
};

}  // namespace kvtiff::tools
