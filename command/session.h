// What every command that asks the plug-in something shares: the plug-in
// module and an emulated host around it, the import of the operand, and for
// the drawing commands the clip's information and destination size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/commands.h"
#include "hostsim/emulated_host.h"
#include "outputs/picture_file.h"

namespace kvtiff::tools {

// The plug-in module and an emulated host around it, with drive C: standing
// for the root so that every absolute local path has a drive-letter name.
class Session {
 public:
  static std::unique_ptr<Session> Open(const std::string& modulePath, std::string* error);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  hostsim::EmulatedHost& host() { return *host_; }
  const hostsim::PluginModule& module() const { return module_; }

 private:
  explicit Session(const hostsim::PluginModule& module);

  hostsim::PluginModule module_;
  std::unique_ptr<hostsim::EmulatedHost> host_;
};

// The absolute form of a local path, without "." components, so that the
// plug-in sees the plain name; ".." is kept, since the file system, not the
// name, decides where it leads (through a link, say).
std::string AbsolutePath(const std::string& path);

// The session for options.modulePath, or nullptr after reporting why (or,
// when error is not null, with why in *error, unreported).
std::unique_ptr<Session> OpenSession(const Options& options, std::string* error = nullptr);

// Imports options.file, or reports why it can't be named on the emulated
// host (or, when error is not null, puts why in *error).
std::optional<std::int16_t> Import(Session& session, const Options& options,
                                   std::string* error = nullptr);

// The destination picture must be one the host can make and a RECT can
// describe.
bool CheckPictureSize(const Size& size, std::string* why);

// What a drawn frame's fourth channel holds.
enum class FrameAlpha {
  kNone,    // no fourth channel: a clip of depth 24
  kOpaque,  // 255: a frame of a 32-bit clip whose own file has no alpha
  kDrawn,   // the fourth byte of each pixel the plug-in drew
};

// Draws the frame at time into a new destination picture of size and turns
// it into samples: red, green, blue and, but for kNone, alpha. Throws
// std::bad_alloc, with nothing left on the host, when memory runs short for
// the picture.
std::uint8_t DrawFrame(hostsim::EmulatedHost& host, std::int16_t id, std::int32_t time,
                       const Size& size, FrameAlpha alpha, RgbPicture* picture);

// Draws frame after frame into one destination picture, kept while the
// size stays the same and cleared before each frame (so no frame shows
// anything of the one before), and hands each back in place: a clip's
// frames obtain no fresh memory after the first. The host must outlive it.
class FrameDrawer {
 public:
  explicit FrameDrawer(hostsim::EmulatedHost& host) : host_(host) {}
  ~FrameDrawer();
  FrameDrawer(const FrameDrawer&) = delete;
  FrameDrawer& operator=(const FrameDrawer&) = delete;

  // Draws the frame at time at size. On kResultDone, *picture is the drawn
  // picture, its fourth channel as alpha says, valid until the next call of
  // the host or of this drawer. Throws std::bad_alloc when the host has no
  // memory for the picture.
  std::uint8_t Draw(std::int16_t id, std::int32_t time, const Size& size, FrameAlpha alpha,
                    HostPictureView* picture);

 private:
  hostsim::EmulatedHost& host_;
  std::int16_t map_ = 0;  // 0 while there is none
  Size size_;
};

// What every drawing command does first: import FILE, ask the plug-in what
// it is, and settle the destination size.
struct Clip {
  std::unique_ptr<Session> session;
  std::int16_t id = 0;
  hostsim::ImageInfo info;
  Size size;
  std::string localPath;  // the imported file's
  // The length of its name on the host, which its numbered neighbours'
  // share: the plug-in counts on by names of at most kMaxCountedName.
  std::size_t hostNameLength = 0;
  bool still = true;  // imported as a still image, not a sequence
  // Frames are turned upright by their files' Orientation tags; the clip's
  // size (unless given) is the imported file's upright size.
  bool upright = true;
  int orientation = 1;  // the imported file's, as applied (1 when not upright)
};

// The local file the frame at time is drawn from: the imported file for a
// still and for frame 0 (and below), else the numbered name time / 600
// after it, as the plug-in makes it; empty when there is none, by the
// plug-in's rule (the count would carry out of its digits, or the host's
// name is longer than the count takes).
std::string FrameFile(const Clip& clip, std::int32_t time);

// The frame, 0 to last, whose file (as FrameFile names it) is the file at
// path, named in any way that leads to the clip's folder; nothing when
// there is none.
std::optional<std::int32_t> ClipFrameOfFile(const Clip& clip, std::int32_t last,
                                            const std::string& path);

// The alpha of the frame at time. A clip of depth 32 (its first file has a
// fourth sample) keeps a fourth channel in every frame, so that its
// pictures are all of one kind; a frame whose own file has no fourth sample
// is opaque there, not transparent (the plug-in leaves the fourth byte 0
// where a file has no alpha).
FrameAlpha AlphaOf(const Clip& clip, std::int32_t time);

// Returns the exit status of a failure (reported), or -1 when the clip is
// ready. Says, unless -q, why a sequence ended where it did when a later
// number exists (NoteSequenceEnd); workers pass note = false.
int OpenClip(const Options& options, Clip* clip, bool note = true);

// The frames of a clip the plug-in answered for: one for a still image (and
// for a sequence whose duration counts none), else one per 600 ticks.
std::int32_t ClipFrames(const hostsim::ImageInfo& info);

// The file the plug-in reads for frame f, named as the operand names it
// (for messages): FILE for a still or frame 0, else the numbered name
// counted on f times from it.
std::string NumberedFile(const Options& options, std::int32_t frame);

// The names in a folder ("" for the current one); none when it can't be
// read.
std::vector<std::string> FolderNames(const std::string& folder);

// Says, unless -q, why a sequence of frames files ends where it does, when
// its folder holds a later number of the same name.
void NoteSequenceEnd(const Options& options, std::int32_t frames);

}  // namespace kvtiff::tools
