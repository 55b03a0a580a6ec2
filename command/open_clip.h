// The command's use of the host session (session/host_session.h): each
// failure is reported on standard error, or, where error is not null, put
// in *error unreported (info --json answers in JSON).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command/commands.h"
#include "host_api/kvtiff_host.h"
#include "session/host_session.h"

namespace kvtiff::tools {

// The session for options.modulePath, or nullptr after reporting why.
std::unique_ptr<Session> OpenSession(const Options& options, std::string* error = nullptr);

// Imports options.file, or reports why it can't be named on the emulated
// host.
std::optional<std::int16_t> Import(Session& session, const Options& options,
                                   std::string* error = nullptr);

// What the drawing commands draw: the clip, through the host API, and the
// size its pictures are drawn at (--size, else the clip's upright size).
struct DrawnClip {
  std::unique_ptr<host::Clip> clip;
  Size size;
};

// Returns the exit status of a failure (reported), or -1 when the clip is
// ready. Says with -v what is imported and, unless -q, why a sequence ended
// where it did when a later number exists (NoteSequenceEnd).
int OpenClip(const Options& options, DrawnClip* clip);

// Says, unless -q, why a sequence of frames files ends where it does, when
// its folder holds a later number of the same name.
void NoteSequenceEnd(const Options& options, std::int32_t frames);

// The exit status of failure about options.file, reported.
int ReportClipFailure(const Options& options, const ClipFailure& failure);

}  // namespace kvtiff::tools
