// The sample sequence: a short numbered clip of a moving picture, written
// with the TIFF writer, each file storing its frame differently, so that drawing
// the clip takes every path of the plug-in's reading but Modified Huffman.
#pragma once

#include <string>
#include <vector>

namespace kvtiff::tools {

inline constexpr int kSampleFrames = 12;
inline constexpr int kSampleWidth = 160;
inline constexpr int kSampleHeight = 120;

// Writes dir/CLIP000.TIF to dir/CLIP011.TIF (dir is created when missing)
// and lists their paths in *paths. False with the reason in *error when a
// file can't be written; files written before it stay.
bool WriteSampleSequence(const std::string& dir, std::vector<std::string>* paths,
                         std::string* error);

}  // namespace kvtiff::tools
