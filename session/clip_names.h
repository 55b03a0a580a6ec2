// How the kvtiff command names a clip and picks its frames, as pure
// functions of text: an input pattern ("shots/CLIP%03d.TIF") and the lowest
// number whose file a folder holds; the plug-in's own counting of numbered
// names, replayed on local paths, and why a sequence ended where it did;
// frame ranges ("--frames 10-19"), output numbers, frame rates and times.
// Nothing here touches the file system: callers pass the names a folder
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/yuv4mpeg.h"
#include "session/frame_pattern.h"

namespace kvtiff::tools {

// Names are Windows' in the Windows build: '\\' and a drive prefix
// ("Z:") end a folder there as '/' does.
#ifdef _WIN32
inline constexpr bool kWindowsNames = true;
#else
inline constexpr bool kWindowsNames = false;
#endif

// Where the file name starts in path: after its last '/' or, in Windows'
// names, its last '\\' or its drive prefix ("Z:F0001.TIF").
std::size_t FileNameStart(const std::string& path, bool windowsNames = kWindowsNames);

// An input pattern split into its folder ("" for the current one, else
// ending in a folder boundary, FileNameStart) and the file-name pattern
// inside it.
struct InputPattern {
  std::string folder;
  FramePattern name;
};

// Takes a pattern for the files of a sequence: one %d, or %0Nd, in the file
// name just before its extension, as the plug-in counts numbers there
// ("CLIP%03d.TIF"); "%%" stands for '%'. Nothing for any other pattern, with
// the reason in *why (which may be null).
std::optional<InputPattern> ParseInputPattern(const std::string& pattern, std::string* why,
                                              bool windowsNames = kWindowsNames);

// The number n for which the pattern names exactly fileName (a name inside
// the pattern's folder), when there is one and it is 0 or more.
std::optional<long long> MatchFrameName(const FramePattern& pattern, const std::string& fileName);

// The lowest number the pattern gives one of the names (names inside its
// folder); nothing when it gives none of them.
std::optional<long long> LowestFrameNumber(const FramePattern& pattern,
                                           const std::vector<std::string>& fileNames);

// The plug-in's count to the next numbered name, on a local path: the
// digits just before the file name's extension (its last '.', never the
// name's first character) counted up by one at the same width
// (CLIP009.TIF, CLIP010.TIF). Nothing when the name is not numbered or the
// count would carry out of its leftmost digit (C9.TIF).
std::optional<std::string> NextNumberedPath(const std::string& path);

// The longest name, drive and folders included, by which the plug-in's
// count finds the next file: Windows' OpenFile writes the name it opens
// into an OFSTRUCT, whose 128 bytes hold 127 characters and the zero.
inline constexpr std::size_t kMaxCountedName = 127;

// Why a sequence whose last counted file is lastPath ended there, when a
// later number of the same name exists among fileNames (the names in
// lastPath's folder): the next name is missing while a later one is there
// (a gap); the next name is there but the count can't find it, because its
// host name (as long as lastPath's, hostNameLength characters; 0 when not
// known) is over kMaxCountedName, or because it is no file the plug-in can
// open; or the count would need a digit more (a roll-over the count does
// not follow). Empty when the folder holds no later number.
std::string SequenceEndNote(const std::string& lastPath, const std::vector<std::string>& fileNames,
                            std::size_t hostNameLength = 0);

// The last frame the host's time can name: its 32-bit time counts 600 a
// frame, so frame 3579139 starts at tick 2147483400 and the next would
// start past 2^31 - 1.
inline constexpr std::int32_t kLastHostFrame = 3579139;

// The host time at which frame (0 to kLastHostFrame) starts, reckoned in 64
// bits, so that no frame's time wraps; a frame past kLastHostFrame gives
// nothing.
std::optional<std::int32_t> FrameTime(std::int64_t frame);

// --frames A-B, A- or -B (and N for one frame): the first and last frame
// asked for, unset for an open end; a frame past kLastHostFrame is refused.
struct FrameRange {
  std::optional<std::int32_t> first;
  std::optional<std::int32_t> last;
};
std::optional<FrameRange> ParseFrameRange(const std::string& text, std::string* why);

// The frames first..last of a clip of frameCount frames that range picks,
// in numbers that count the clip's frames from base (0, or the first
// file's number); nothing, with the reason ("frames 5-200: the clip has
// frames 0-99"), when it picks a frame the clip does not have or none at
// all.
struct FrameSpan {
  std::int32_t first = 0;
  std::int32_t last = 0;
};
std::optional<FrameSpan> ResolveFrameRange(const FrameRange& range, std::int32_t frameCount,
                                           std::string* why, long long base = 0);

// What the clip's frames are called in a message, counted from base:
// "frames 0-99", or "frame 0 only" for a clip of one.
std::string ClipFramesText(std::int32_t frameCount, long long base = 0);

// The number in the output name of clip frame `frame` when the frames from
// firstExported on are written: outputStart for the first of them, counting
// up; by default the frame's own number, so that pieces of a clip exported
// apart never give two frames one name.
long long OutputNumber(std::int32_t frame, std::int32_t firstExported,
                       std::optional<long long> outputStart);

// --fps: N, N/D (or N:D) and decimals (24.5, 29.97), each positive, as an
// exact ratio in lowest terms.
[[nodiscard]] bool ParseFrameRate(const std::string& text, FrameRate* rate);

// --time: host ticks ("1200"), or seconds with an 's' ("2.5s", "3s"), which
// stand for the frame shown at that moment at the given rate. The answer is
// in host ticks, 600 to a frame; nothing for a negative time or one beyond
// the host's 32-bit time.
std::optional<std::int32_t> ParseClipTime(const std::string& text, FrameRate rate,
                                          std::string* why);

}  // namespace kvtiff::tools
