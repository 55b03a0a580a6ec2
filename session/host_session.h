// The host session: the plug-in module and an emulated host around it, the
// import of a clip (a still, a numbered sequence, a pattern's files), its
// information, and its frames drawn. Nothing here reports: a failure comes
// back as its line, for the program to say.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/frame_file.h"
#include "hostsim/emulated_host.h"
#include "outputs/picture_file.h"

namespace kvtiff::tools {

struct Size {
  int width = 0;
  int height = 0;
};

// What opening a clip takes: the module, the file and how to import it.
struct ClipOptions {
  std::string modulePath;                // the plug-in module to load
  bool sequence = false;                 // import as a numbered sequence
  std::string file;                      // the operand: FILE (a pattern's first), NAME or DIR
  std::string pattern;                   // the name given when it was a pattern, else empty
  std::optional<long long> startNumber;  // the number a pattern starts at
  // Rows drawn as they lie in the file; by default each frame is turned
  // upright by its own file's Orientation tag.
  bool storedOrientation = false;
};

// Why a clip can't be opened: the plug-in's result code it stands for (0
// for a fault of the request: a name, a size, the module) and the line that
// says so, or no line when the result is the plug-in's answer about the
// file, whose reason the file itself tells.
struct ClipFailure {
  int result = 0;
  std::string why;
};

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

// The host's own reading of the files its plug-in's reader refuses, when
// the program has one (the kvtiff command's, through libtiff), for every
// session the process opens from then on.
struct HostFileReading {
  // Each session's host's file server (hostsim::EmulatedHost::SetFileServer).
  hostsim::EmulatedHost::FileServer server;
  // The facts of the file at path as the plug-in will see it (the file the
  // server hands it), or nothing when it sees the file as stored.
  std::function<std::optional<FrameFileFacts>(const std::string& path)> facts;
};
void SetHostFileReading(HostFileReading reading);

// InspectFrameFile, but for a file the host reads itself, the facts of the
// file it hands the plug-in.
FrameFileFacts InspectHandedFile(const std::string& path);

// The session for options.modulePath, or nullptr with why in *error.
std::unique_ptr<Session> OpenHostSession(const ClipOptions& options, std::string* error);

// Imports options.file, or puts why it can't be named on the emulated host
// in *error.
std::optional<std::int16_t> ImportClip(Session& session, const ClipOptions& options,
                                       std::string* error);

// The destination picture must be one the host can make and a RECT can
// describe.
bool CheckPictureSize(const Size& size, std::string* why);

// What a drawn frame's fourth channel holds.
enum class FrameAlpha {
  kNone,    // no fourth channel: a clip of depth 24
  kOpaque,  // 255: a frame of a 32-bit clip whose own file has no alpha
  kDrawn,   // the fourth byte of each pixel the plug-in drew
  // The same, from a file that marks its alpha associated (ExtraSamples 1):
  // the colours drawn are premultiplied, and a picture keeps them straight.
  kAssociated,
};

// Undoes premultiplied alpha in place over rows of 4-byte pixels (colour at
// the colour offsets, alpha at 3): each colour becomes c x 255 / a, rounded
// and at most 255, and 0 where a is 0.
void Unpremultiply(std::uint8_t* pixels, std::size_t count, int first, int last);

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
  std::vector<std::uint8_t> straight_;  // a kAssociated frame's pixels, made straight
};

// A clip imported into a session, with what the plug-in answered about it.
// Clips may share one session (the emulated host is one per process), each
// with an import of its own.
struct Clip {
  std::shared_ptr<Session> session;
  std::int16_t id = 0;
  hostsim::ImageInfo info;
  std::string localPath;  // the imported file's
  // The length of its name on the host, which its numbered neighbours'
  // share: the plug-in counts on by names of at most kMaxCountedName.
  std::size_t hostNameLength = 0;
  bool still = true;  // imported as a still image, not a sequence
  // Frames are turned upright by their files' Orientation tags.
  bool upright = true;
  int orientation = 1;  // the imported file's, as applied (1 when not upright)
};

// The local file the frame at time is drawn from: the imported file for a
// still and for frame 0 (and below), else the numbered name time / 600
// after it, as the plug-in makes it; empty when there is none, by the
// plug-in's rule (the count would carry out of its digits, or the host's
// name is longer than the count takes).
std::string FrameFile(const Clip& clip, std::int32_t time);

// Opens the session (unless clip->session holds one already, which the
// clip then shares), imports options.file and asks the plug-in about it:
// true when it answers, else false with why in *failure.
bool OpenClipFile(const ClipOptions& options, Clip* clip, ClipFailure* failure);

// The frame, 0 to last, whose file (as FrameFile names it) is the file at
// path, named in any way that leads to the clip's folder; nothing when
// there is none.
std::optional<std::int32_t> ClipFrameOfFile(const Clip& clip, std::int32_t last,
                                            const std::string& path);

// The frames of a clip the plug-in answered for: one for a still image (and
// for a sequence whose duration counts none), else one per 600 ticks.
std::int32_t ClipFrames(const hostsim::ImageInfo& info);

// The file the plug-in reads for frame f, named as the operand names it
// (for messages): FILE for a still or frame 0, else the numbered name
// counted on f times from it.
std::string NumberedFile(const ClipOptions& options, std::int32_t frame);

// The names in a folder ("" for the current one); none when it can't be
// read.
std::vector<std::string> FolderNames(const std::string& folder);

// Why a sequence of frames files ends where it does, when its folder holds
// a later number of the same name; empty otherwise.
std::string SequenceEndOf(const ClipOptions& options, std::int32_t frames);

// When options->file is a pattern (CLIP%03d.TIF), puts the name of the
// clip's first file in options->file, the pattern in options->pattern, and
// makes the import a sequence. False, with why in *failure, when the
// pattern is malformed or no file matches it.
bool ResolveClipPattern(ClipOptions* options, ClipFailure* failure);

}  // namespace kvtiff::tools
