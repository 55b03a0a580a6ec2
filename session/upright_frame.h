// A clip's frames drawn upright: each frame's own file says by its
// Orientation tag how its stored rows stand (outputs/orientation.h).
#pragma once

#include <cstdint>
#include <string>

#include "outputs/picture_file.h"
#include "session/host_session.h"

namespace kvtiff::tools {

// The orientation drawing applies to the frame at time: its own file's tag
// (1 to 8, else 1) when the clip is drawn upright, else 1.
int FrameOrientation(const Clip& clip, std::int32_t time);

// Draws the frame at time at the clip's size, upright by orientation: the
// plug-in is asked for the stored picture (for 5 to 8 at the swapped size,
// scaled as any frame is) and the result is turned. Throws std::bad_alloc
// as DrawFrame does.
std::uint8_t DrawUprightFrame(Clip& clip, std::int32_t time, int orientation, FrameAlpha alpha,
                              RgbPicture* picture);

}  // namespace kvtiff::tools
