// YUV4MPEG2 streams: what video encoders read from a pipe. A stream is one
// header line, then per frame the line "FRAME" and the frame's planes: Y at
// full size, then Cb and Cr, at full size (4:4:4) or half width and half
// height (4:2:0), 8 bits a sample.
//
// Colours are BT.709 at limited range (Y 16..235, Cb and Cr 16..240), in
// 16-bit fixed point, rounded to nearest once:
//   Y  = (11966 R + 40254 G +  4064 B + 16 x 65536 + 32768) >> 16
//   Cb = (-6596 R - 22189 G + 28785 B + 128 x 65536 + 32768) >> 16
//   Cr = (28784 R - 26145 G -  2639 B + 128 x 65536 + 32768) >> 16
// For 4:2:0 a chroma sample stands for a 2 x 2 block of pixels and sits at
// its centre ("C420jpeg"): Cb and Cr are computed from the sums of the
// block's four R, G and B values, >> 18 in place of >> 16 (with the
// offsets scaled to match), so the block is averaged and rounded once.
#pragma once

#include <cstdint>
#include <string>

#include "outputs/picture_file.h"
#include "system/output_bytes.h"

namespace kvtiff::tools {

enum class Chroma { k420, k444 };

struct FrameRate {
  int numerator = 25;
  int denominator = 1;
};

// The stream's header line, with its newline. 4:2:0 needs an even width and
// height; the caller checks (Y4mSizeFits).
std::string Yuv4MpegHeader(int width, int height, FrameRate rate, Chroma chroma);

// True when a frame of width x height can be stored with this chroma.
[[nodiscard]] bool Y4mSizeFits(int width, int height, Chroma chroma);

// Appends "FRAME\n" and the frame's planes to *out. The picture's alpha, if
// any, is dropped: a stream has none.
void AppendYuv4MpegFrame(const RgbPicture& picture, Chroma chroma, OutputBytes* out);
// The same from the host's picture in place (its fourth bytes unused).
void AppendYuv4MpegFrame(const HostPictureView& picture, Chroma chroma, OutputBytes* out);

// Four-byte pixels (the host's, and RGBA pictures) are converted sixteen at a
// time where the processor has SSE4.1, otherwise one at a time; both give
// the same bytes. UsePlainYuvRowsOnly(true) makes later frames take the
// plain rows whatever the processor, for tests and measurements; false
// goes back to choosing by the processor.
void UsePlainYuvRowsOnly(bool plain);
// True when frames now take the SSE4.1 rows.
[[nodiscard]] bool VectorYuvRowsInUse();

}  // namespace kvtiff::tools
