// A clip's frames drawn upright: each frame's own file says by its
// Orientation tag how its stored rows stand (tools/orientation.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/picture_file.h"
#include "tools/session.h"

namespace kvtiff::tools {

// The local file that holds frame n of the clip, as the plug-in names it:
// the imported file for a still image and for frame 0 or below, else the
// numbered name n files after it. Empty when that name would carry out of
// the number's digits: the clip has no such frame.
std::string FrameFilePath(const Clip& clip, std::int32_t frame);

// The orientation drawing applies to a frame's file: its tag (1 to 8, else
// 1) when the clip is drawn upright, else 1.
int FrameOrientation(const Clip& clip, const std::string& framePath);

// Draws the frame at time at the clip's size, upright by orientation: the
// plug-in is asked for the stored picture (for 5 to 8 at the swapped size,
// scaled as any frame is) and the result is turned.
std::uint8_t DrawUprightFrame(Clip& clip, std::int32_t time, int orientation, RgbPicture* picture);

}  // namespace kvtiff::tools
