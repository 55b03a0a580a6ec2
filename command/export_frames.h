// Drawing a clip's frames into a sink (outputs/frame_sink.h): what export
// does for every frame, and render for one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/commands.h"
#include "command/open_clip.h"
#include "command/video_output.h"
#include "outputs/frame_sink.h"
#include "session/frame_pattern.h"

namespace kvtiff::tools {

// Where the frames go: picture files named by a pattern (or render's one
// file), or the stream on standard output.
struct ExportTarget {
  const Options* options = nullptr;    // the clip's files, for messages
  const SinkFormat* format = nullptr;  // its line of kSinkFormats
  FrameSink* sink = nullptr;           // made from it, begun
  FramePattern pattern;                // the files' names
  std::string file;                    // render: the one file, in place of the pattern
  // The frame the -v line names: render's as asked (a still draws its one
  // frame at every time); else the frame drawn.
  std::optional<int> shownFrame;
  FrameSpan span;                        // the frames exported
  std::optional<long long> outputStart;  // --output-start
  // The frame that --output-start numbers: the span's first, or with
  // --part that of the whole the parts make, so that the parts' files join.
  std::int32_t numberedFrom = 0;
  // --follow: how long a spell without a new frame ends the clip; -1 when
  // the clip is taken as it stands.
  std::int64_t followMilliseconds = -1;
  // --numbers file: the clip's first file's number, which output names
  // count from.
  long long numberBase = 0;
  // Where the stream goes: standard output, or for a video file ffmpeg's
  // input (video set).
  int streamFd = kStandardOutput;
  VideoEncoder* video = nullptr;

  bool stream() const { return format->stream; }
  bool following() const { return followMilliseconds >= 0; }
  // The file name for frame f.
  std::string OutputName(int f) const;
  // The file the plug-in reads for frame f.
  std::string FileOf(int f) const;
};

// Every frame of the list, drawn and encoded in workers (forked from this
// process after the import, so each draws from this import on a copy of
// its host), written here in the list's order. With one worker, all in this
// process. The first frame that fails stops it: the frames before it are
// written, no frame after it is, whatever the number of workers. Following,
// the frames go on from the list's first, each waited for, to the span's
// last, until the clip ends or an interrupt comes, which stops it after the
// frame being written; a file that is there already is kept unless
// overwrite (the list's own were looked at before). *written counts the
// frames written. The exit status, the failure reported.
[[nodiscard]] int ExportFrames(DrawnClip& clip, const ExportTarget& target,
                               const std::vector<int>& frames, int workers, bool showBar,
                               bool overwrite, int* written);

}  // namespace kvtiff::tools
