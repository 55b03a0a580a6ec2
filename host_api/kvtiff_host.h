// kvtiff's host as a library: a program opens a TIFF clip through the
// kvtiff plug-in (a still image, a numbered sequence, or a pattern such as
// CLIP%03d.TIF), learns its size, frame count and rate and each frame's
// facts, and draws frame n into its own buffer at any size, upright by the
// frame file's Orientation tag unless asked otherwise.
//
//   std::string error;
//   std::unique_ptr<kvtiff::host::Clip> clip =
//       kvtiff::host::Clip::Open("shot/CLIP%03d.TIF", {}, &error);
//   if (!clip) { report(error); return; }
//   std::vector<std::uint8_t> rgba(std::size_t{4} * clip->width() * clip->height());
//   for (int n = 0; n < clip->frameCount(); ++n) {
//     if (!clip->Draw(n, clip->width(), clip->height(), kvtiff::host::PixelFormat::kRgba,
//                     rgba.data(), 4 * clip->width(), &error)) { report(error); break; }
//   }
//
// The emulated host the plug-in runs in is one per process: the clips open
// in a process share it, and so the plug-in module of the first (a clip of
// another module is refused while one is open). Calls on the clips of a
// process are taken one at a time, from any thread; a View stays valid
// until the next drawing call on any clip. A process forked while clips
// are open has a copy of them of its own.
//
// Standard C++20 only; link the CMake package's kvtiff::host. The plug-in
// module is the one installed beside the library (lib/kvtiff/kv-tiff.so),
// unless the options or $KVTIFF_PLUGIN name another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
#define KVTIFF_HOST_PUBLIC
#else
#define KVTIFF_HOST_PUBLIC __attribute__((visibility("default")))
#endif

namespace kvtiff::host {

// The layout of a drawn picture in the caller's buffer: 8-bit samples, the
// top row first, each row stride bytes after the one before.
enum class PixelFormat {
  kRgba,  // red, green, blue, alpha (not premultiplied; 255 where the file has none)
  kRgb,   // red, green, blue
};

// A frame rate as an exact ratio.
struct Rate {
  int numerator = 25;
  int denominator = 1;
};

struct OpenOptions {
  // The plug-in module; empty for $KVTIFF_PLUGIN, else the installed one.
  std::string modulePath;
  // The file is the first of a numbered sequence (CLIP000.TIF, CLIP001.TIF,
  // ...), not a still image. A pattern (a name with %d or %0Nd) always is.
  bool sequence = false;
  // The number a pattern starts at; by default the lowest there is.
  std::optional<long long> startNumber;
  // Each frame turned upright by its own file's Orientation tag; false
  // draws the rows as they lie in the file.
  bool upright = true;
  // The rate the frames are shown at: the files carry none.
  Rate rate;
};

// What a frame's own file says besides its pixels, read once per frame
// from its first directory.
struct FrameFacts {
  std::string file;     // the local file the frame is drawn from; empty when none can be named
  std::string name;     // the same file named as the clip's path names it, for messages
  int orientation = 1;  // the turn applied: the file's Orientation tag 1 to 8 (1 when not upright)
  // In a clip with alpha, the frame's own file has an alpha sample (or
  // can't be looked at); a frame whose file has none is opaque.
  bool alpha = false;
  // That alpha is marked associated (ExtraSamples 1): the colours drawn
  // are premultiplied, and pictures get them straight again.
  bool associatedAlpha = false;
  // The file holds every byte it says it has (false while a renderer is
  // still writing it, say), with why not in reason.
  bool whole = false;
  std::string reason;
  // The file's size, its modification time (nanoseconds since 1970) and
  // how long ago that was (milliseconds), when it was read.
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;
  std::int64_t ageMilliseconds = 0;
};

// Why a call failed: the plug-in's result code (1 refused or failed, 3 not
// a TIFF file it takes, 4 out of memory), or 0 when the request itself is
// at fault (a name, a size, the module, a buffer), and a line for a person.
struct Failure {
  int result = 0;
  std::string message;
};

class KVTIFF_HOST_PUBLIC Clip {
 public:
  // Opens the clip at path: nullptr, with why in *failure (when not null),
  // when the module can't be loaded, the file can't be named on the host,
  // the plug-in refuses it, or a clip of another module is open in this
  // process.
  static std::unique_ptr<Clip> Open(const std::string& path, const OpenOptions& options,
                                    Failure* failure);
  // The same, with the failure's message alone.
  static std::unique_ptr<Clip> Open(const std::string& path, const OpenOptions& options,
                                    std::string* error);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  // The clip's upright size: that of its first file (for Orientation 5 to
  // 8 as wide as the stored picture is high).
  int width() const;
  int height() const;
  // One for a still image, else the frames of the sequence.
  int frameCount() const;
  Rate frameRate() const;
  bool still() const;
  // The clip's pictures have an alpha channel: its first file has four
  // samples a pixel.
  bool alpha() const;
  // The first file, as it was found (a pattern's first match).
  const std::string& file() const;

  // The local file frame n is drawn from, without looking at it (a
  // follower waits for it); empty when none can be named.
  std::string FileOf(int n) const;

  // The frame, 0 to last, drawn from the file at path (named in any way
  // that leads to the clip's folder); nothing when there is none. A program
  // that writes files beside the clip's asks this before it overwrites one.
  std::optional<int> FrameOfFile(const std::string& path, int last) const;

  // The facts of frame n.
  FrameFacts Facts(int n) const;

  // Frames count from 0. A still image has frame 0 alone; a sequence's
  // frames past frameCount() - 1 are drawn when their files have come since
  // it was opened (a clip still being written), up to the host's time.
  //
  // Draws frame n scaled to width x height (1 to 8191 each, at most 64 MiB
  // of 32-bit pixels) into buffer, rows stride bytes apart (at least width
  // times 4 for kRgba, 3 for kRgb). False, with why in *failure (when not
  // null) and the buffer's contents unspecified, when it can't be drawn.
  bool Draw(int n, int width, int height, PixelFormat format, std::uint8_t* buffer,
            std::ptrdiff_t stride, Failure* failure);
  bool Draw(int n, int width, int height, PixelFormat format, std::uint8_t* buffer,
            std::ptrdiff_t stride, std::string* error);

  // The drawn frame where the library holds it, for a program that encodes
  // it without a copy: height rows of width 32-bit pixels, bytes blue,
  // green, red and a fourth, the top row at top and each next row rowStep
  // bytes on. The fourth bytes are the frame's alpha when alpha is set, and
  // 255 when opaque is set too. Valid until the next drawing call on any clip.
  struct View {
    int width = 0;
    int height = 0;
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t rowStep = 0;
    bool alpha = false;
    bool opaque = false;
  };
  // Draws frame n, upright as facts say, at width x height into the view:
  // false with why in *failure (when not null). facts is Facts(n) (taken
  // once per frame); withAlpha false leaves the fourth bytes out of it (a
  // picture that has no use for them).
  bool DrawView(int n, const FrameFacts& facts, int width, int height, bool withAlpha, View* view,
                Failure* failure);

  struct Impl;

 private:
  explicit Clip(std::unique_ptr<Impl> impl);
  bool ValidFrame(int n) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvtiff::host
