// The host's reading of frames' files that the plug-in's reader refuses
// (convert/, through libtiff), as the command uses it: set up once for a
// session, and asked about a frame's file wherever the command looks at
// one itself (its alpha, its Orientation, why it failed).
#pragma once

#include <optional>
#include <string>

#include "command/commands.h"

namespace kvtiff::tools {

// What the host makes of a frame's file that it reads itself.
struct HostReading {
  bool converted = false;  // the host serves the plain file in the file's place
  std::string summary;     // converted: "Deflate, 16-bit -> 8-bit strips"
  std::string reason;      // not converted: why, for a person
  std::string hint;        // not converted: a command that makes a file it reads, or empty
};

// For every clip opened from now on, the host's file services serve, in
// place of each local file that the host reads itself, the plain file it
// makes of it, and each frame's facts are that file's (unless
// options.convertNever); with options.size an image over the plug-in's
// size limit is reduced to fit, else refused with the size that would fit.
void InstallHostConversion(const Options& options);

// What the host makes of the local file at path: nothing when the plug-in
// reads it as stored (or conversion is off). Made once per file as it
// stands and kept while the file is unchanged; -v says so when a file is
// converted.
std::optional<HostReading> HostReadingOf(const std::string& path);

// Why the frame's file at path can't be drawn, as one line's reason (with
// a conversion's command where one is known), looked at without drawing
// it: the host's reading checked (nothing decoded), else the plug-in's
// directory scan and strip reads; empty when it can be drawn.
std::string FrameFileProblem(const std::string& path);

}  // namespace kvtiff::tools
