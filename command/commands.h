// The kvtiff command's sub-commands: a small host for a person at a
// terminal that imports a file into the emulated host, asks the plug-in
// about it and draws its frames to picture files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/messages.h"
#include "outputs/even_size.h"
#include "outputs/yuv4mpeg.h"
#include "session/clip_names.h"
#include "session/frame_part.h"
#include "session/host_session.h"

namespace kvtiff::tools {

// True when this build reads files through libtiff (--convert auto).
#if defined(KVTIFF_HOST_CONVERSION)
constexpr bool HostConversionAvailable() {
  return true;
}
#else
constexpr bool HostConversionAvailable() {
  return false;
}
#endif

// The most processes -j may ask for.
inline constexpr int kMaxJobs = 1024;

// What standard error shows besides failures.
enum class Verbosity { kQuiet, kNormal, kVerbose };

// When export shows its progress bar.
enum class ProgressMode { kAuto, kAlways, kNever };

// The clip's options (the module, FILE, --sequence, --start-number,
// --orientation) are those of the session the command opens.
struct Options : ClipOptions {
  std::optional<Size> size;  // --size: the destination picture's size
  bool json = false;
  bool strips = false;  // info: the strip table
  // --frame N (as N x 600) or --time T, in host ticks; frameGiven says which.
  std::optional<std::int32_t> time;
  bool frameGiven = false;
  std::string timeText;                  // as given, for messages
  std::string output;                    // -o; "-" for a stream on standard output
  FrameRange frames;                     // --frames
  bool fileNumbers = false;              // --numbers file: --frames and outputs count as the files
  std::optional<FramePart> part;         // --part: a piece of those frames
  std::optional<long long> outputStart;  // --output-start
  int jobs = 0;                          // -j: processes drawing frames; 0 for every core
  Chroma chroma = Chroma::k420;          // --chroma, for a stream
  EvenMode even = EvenMode::kNone;       // --even, for a stream
  FrameRate frameRate;                   // --fps: the stream's rate, and the one assumed
  PngCompression pngCompression = PngCompression::kDefault;  // --png-compression
  Verbosity verbosity = Verbosity::kNormal;
  ProgressMode progress = ProgressMode::kAuto;
  bool overwrite = false;  // -y: existing output files may be replaced
  // --follow [SECONDS]: export waits for frames still to come until none
  // has come for this long.
  std::optional<std::int64_t> followMilliseconds;
  // A video file as export's output (-o clip.mp4): --ffmpeg, --codec and
  // --ffmpeg-args, split into words.
  std::string ffmpeg;
  std::string codec;
  std::vector<std::string> ffmpegArgs;
  // --convert never: the plug-in alone reads each file, and refuses what
  // its reader does not take; by default (auto) the host reads such files
  // through libtiff and hands the plug-in plain strips. A build without
  // libtiff has never only.
  bool convertNever = !HostConversionAvailable();
  // --keep-going: export draws without looking at every frame's file first,
  // and writes the frames before the first that fails.
  bool keepGoing = false;
};

// --follow without a value: ten seconds.
inline constexpr std::int64_t kDefaultFollowMilliseconds = 10000;

// The plug-in module: kv-tiff.so beside this executable (the build tree),
// else where the installation puts it, found from this executable's folder.
std::string DefaultModulePath();

// When FILE is a pattern (CLIP%03d.TIF), puts the name of the clip's first
// file in options->file, the pattern in options->pattern, and makes the
// import a sequence. The exit status of a failure (reported, or, when error
// is not null, with its line in *error, unreported), or -1.
int ResolveClipFile(Options* options, std::string* error = nullptr);

// Each returns the exit status and reports failures on standard error; each
// lives in a file of its own (info_command.cpp, ...).
int RunInfo(const Options& options);
int RunRender(const Options& options);
int RunExport(const Options& options);
int RunResource(const Options& options);
int RunSample(const Options& options);

}  // namespace kvtiff::tools
