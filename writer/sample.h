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

// dir/CLIP000.TIF to dir/CLIP011.TIF.
std::vector<std::string> SamplePaths(const std::string& dir);

// Writes dir/CLIP000.TIF to dir/CLIP011.TIF and lists their paths in
// *paths. dir is made when it is missing, but not its parent. Unless
// overwrite, none of the files may exist yet: one that does is refused
// before anything is written. False with the reason in *error when the
// folder can't be had, a file exists, or a file can't be written (files
// written before it stay).
bool WriteSampleSequence(const std::string& dir, bool overwrite, std::vector<std::string>* paths,
                         std::string* error);

}  // namespace kvtiff::tools
